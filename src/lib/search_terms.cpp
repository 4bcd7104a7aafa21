#include "lib/search_terms.hpp"

#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"

namespace qd {

namespace {

bool is_quote_mark(char32_t c) {
  return c == U'"' || c == U'\u201C' || c == U'\u201D';
}

void add_phrase(std::string_view inside, std::vector<std::string>& out) {
  std::string phrase;
  for (auto word : split_unicode_whitespace(inside)) {
    if (!phrase.empty()) phrase += ' ';
    phrase += word;
  }
  if (!phrase.empty()) out.push_back(std::move(phrase));
}

void add_words(std::string_view outside, std::vector<std::string>& out) {
  for (auto word : split_unicode_whitespace(outside)) out.emplace_back(word);
}

}  // namespace

std::vector<std::string> search_terms(std::string_view query) {
  std::vector<std::string> out;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0, len = 1; i < query.size(); i += len) {
    if (!is_quote_mark(decode_utf8_at(query, i, len))) continue;
    const std::string_view piece = query.substr(start, i - start);
    quoted ? add_phrase(piece, out) : add_words(piece, out);
    quoted = !quoted;
    start = i + len;
  }
  const std::string_view rest = query.substr(start);
  quoted ? add_phrase(rest, out) : add_words(rest, out);
  if (out.size() > kMaxSearchTerms) out.resize(kMaxSearchTerms);
  return out;
}

}  // namespace qd
