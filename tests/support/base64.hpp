#pragma once
// Base64 as text, for fixtures: the program's own encoder and strict decoder.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "lib/base64_strict.hpp"
#include "lib/base64_text.hpp"

namespace qd::test {

inline std::string b64_of(const std::string& bytes) {
  return encode_base64(bytes);
}

// The decoded bytes; a test fails on text that is not canonical Base64.
inline std::string b64_decode(const std::string& text) {
  auto r = decode_base64_strict(text);
  if (const auto* e = std::get_if<Base64Error>(&r)) {
    ADD_FAILURE() << "not Base64: " << e->message;
    return {};
  }
  const auto& bytes = std::get<std::vector<std::uint8_t>>(r);
  return {bytes.begin(), bytes.end()};
}

}  // namespace qd::test
