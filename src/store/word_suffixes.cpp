#include "store/word_suffixes.hpp"

#include <memory>
#include <string>

#include "store/text_folding.hpp"

namespace qd {

namespace {

struct WordSuffixTokenizer {
  TrigramFolding folding;
  std::string folded;
};

std::vector<std::size_t> code_point_starts(std::string_view s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

int suffix_create(void* ctx, const char**, int, Fts5Tokenizer** out) {
  auto t = std::make_unique<WordSuffixTokenizer>();
  const int rc = open_trigram_folding(static_cast<fts5_api*>(ctx), t->folding);
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(t.release());
  return SQLITE_OK;
}

void suffix_delete(Fts5Tokenizer* tok) {
  delete reinterpret_cast<WordSuffixTokenizer*>(tok);
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

int suffix_tokenize(Fts5Tokenizer* tok, void* ctx, int flags, const char* text, int n,
                    TokenCallback on_token) {
  auto* t = reinterpret_cast<WordSuffixTokenizer*>(tok);
  if (!text || n <= 0) return SQLITE_OK;
  fold_as_trigram_index(t->folding, std::string_view(text, static_cast<std::size_t>(n)), t->folded);
  const std::string_view folded = t->folded;
  if (flags & FTS5_TOKENIZE_QUERY) {
    // A query token is looked up whole (as a prefix); the planner passes one word.
    const auto q = first_code_points(folded, kMaxSuffixChars);
    if (q.empty()) return SQLITE_OK;
    return on_token(ctx, 0, q.data(), static_cast<int>(q.size()), 0, n);
  }
  for (const auto run : word_runs(folded)) {
    const auto starts = code_point_starts(run);
    const std::size_t count = starts.size();
    for (std::size_t k = 0; k + 3 <= count; ++k) {
      const std::size_t end =
          k + kMaxSuffixChars < count ? starts[k + kMaxSuffixChars] : run.size();
      const int rc =
          on_token(ctx, 0, run.data() + starts[k], static_cast<int>(end - starts[k]), 0, n);
      if (rc != SQLITE_OK) return rc;
    }
  }
  return SQLITE_OK;
}

}  // namespace

std::vector<std::string_view> word_runs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

Result<void> register_word_tokenizer(sqlite3* db) {
  fts5_api* api = find_fts5_api(db);
  if (!api) return AppError::db("full-text search is not available");
  fts5_tokenizer t{suffix_create, suffix_delete, suffix_tokenize};
  if (api->xCreateTokenizer(api, kWordTokenizer, api, &t, nullptr) != SQLITE_OK)
    return AppError::db(sqlite3_errmsg(db));
  return {};
}

}  // namespace qd
