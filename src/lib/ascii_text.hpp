#pragma once
// ASCII-only case folding, for protocol keywords and header names (never user text: that
// folds with lib/unicode_case).
#include <algorithm>
#include <cctype>
#include <string_view>

namespace qd {

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace qd
