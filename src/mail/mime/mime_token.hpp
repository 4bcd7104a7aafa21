#pragma once
// The characters of a MIME token (parameter names and unquoted values).
#include <string_view>

namespace qd {

inline bool is_mime_token_char(char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

}  // namespace qd
