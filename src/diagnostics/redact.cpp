/*
 * Copies text to the output and, at each '@', looks back through the output for the local part and
 * ahead in the input for the domain. A match takes the local part back out of the output and puts
 * a numbered placeholder there. The numbers live in a map local to one call, so they don't carry
 * over between texts.
 */
#include "diagnostics/redact.hpp"

#include <map>

#include "lib/ascii_text.hpp"

namespace qd::diagnostics {

namespace {

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool local_char(char c) {
  return ascii_alnum(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
}
bool domain_char(char c) {
  return ascii_alnum(c) || c == '-' || c == '.';
}

}  // namespace

Redacted redact_addresses(std::string_view text) {
  Redacted r;
  r.text.reserve(text.size());
  std::map<std::string, int> numbers;
  std::size_t floor = 0;  // the output may not be taken back before this (the last replacement)
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '@') {
      r.text += c;
      ++i;
      continue;
    }
    // The characters matched are ASCII, so byte positions are character positions here.
    std::size_t local_start = r.text.size();
    while (local_start > floor && local_char(r.text[local_start - 1])) --local_start;
    std::size_t domain_end = i + 1;
    while (domain_end < text.size() && domain_char(text[domain_end])) ++domain_end;
    const std::string_view local = std::string_view(r.text).substr(local_start);
    const std::string_view domain = text.substr(i + 1, domain_end - i - 1);
    if (local.empty() || domain.empty() || domain.find('.') == std::string_view::npos) {
      r.text += '@';
      ++i;
      continue;
    }
    // The key is an owned copy made before the resize below, because local is a view into r.text.
    const std::string key = ascii_lowered(std::string(local) + "@" + std::string(domain));
    const auto it = numbers.emplace(key, static_cast<int>(numbers.size()) + 1).first;
    r.text.resize(local_start);
    r.text += "[email #" + std::to_string(it->second) + "]";
    floor = r.text.size();
    i = domain_end;
  }
  r.addresses = static_cast<int>(numbers.size());
  return r;
}

}  // namespace qd::diagnostics
