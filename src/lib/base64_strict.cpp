#include "lib/base64_strict.hpp"

#include <array>

namespace qd {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

Base64Error invalid_symbol(std::size_t offset, unsigned char b) {
  return {"Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(offset) + "."};
}

}  // namespace

std::variant<std::vector<std::uint8_t>, Base64Error> decode_base64_strict(std::string_view s) {
  // The first character outside the alphabet names the fault, as long as it is not padding.
  std::size_t pad = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '=') {
      ++pad;
      continue;
    }
    if (pad > 0) return Base64Error{"Invalid padding"};  // data after "="
    if (kTable[b] < 0) return invalid_symbol(i, b);
  }
  if (s.size() % 4 == 1) return Base64Error{"Invalid input length."};
  if (s.size() % 4 != 0 || pad > 2) return Base64Error{"Invalid padding"};
  const std::size_t data_chars = s.size() - pad;
  if (pad > 0 && data_chars % 4 + pad != 4) return Base64Error{"Invalid padding"};

  std::vector<std::uint8_t> out;
  out.reserve(data_chars / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(s[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Bits left over in the last symbol must be zero, or two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const std::size_t last = data_chars - 1;
    return Base64Error{"Invalid last symbol " +
                       std::to_string(static_cast<unsigned char>(s[last])) + ", offset " +
                       std::to_string(last) + "."};
  }
  return out;
}

}  // namespace qd
