#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding required) read strictly: no white space,
// no line breaks, no stray bits.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qd {

struct Base64Error {
  std::string message;
};

// The decoded bytes, or why the text is not canonical Base64.
std::variant<std::vector<std::uint8_t>, Base64Error> decode_base64_strict(std::string_view text);

}  // namespace qd
