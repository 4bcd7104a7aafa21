#pragma once
// ASCII-only case folding, for protocol keywords and header names (never user text: that
// folds with lib/unicode_case). No locale: the texts compared are ASCII, so no locale's case
// mapping could make another pair equal, and these run for every item of every header.
#include <algorithm>
#include <string>
#include <string_view>

namespace qd {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

inline std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace qd
