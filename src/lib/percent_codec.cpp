/*
 * Percent escapes are written and read byte by byte, so a UTF-8 character becomes one escape per
 * byte. percent_encode and percent_decode are thin wrappers, which leaves one implementation for
 * each direction.
 */
#include "lib/percent_codec.hpp"

namespace qd {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Explicit ranges keep the test independent of the locale. A zero byte is escaped even if `kept`
// contains one.
bool kept_as_is(unsigned char c, std::string_view kept) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != 0 && kept.find(static_cast<char>(c)) != std::string_view::npos);
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_percent_encoded(std::string& out, std::string_view text, std::string_view kept,
                            bool space_as_plus) {
  out.reserve(out.size() + text.size() * 3);
  // Unsigned, so that the shift below gives an index from 0 to 15: byte 0xE9 becomes "%E9".
  for (unsigned char c : text) {
    if (kept_as_is(c, kept)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::string percent_encode(std::string_view text, std::string_view kept, bool space_as_plus) {
  std::string out;
  append_percent_encoded(out, text, kept, space_as_plus);
  return out;
}

MappedText percent_decode_mapped(std::string_view text, bool plus_as_space) {
  MappedText out;
  out.text.reserve(text.size());
  out.from.reserve(text.size());
  out.to.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t used = 1;
    char c = text[i];
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged.
    if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      c = static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      used = 3;
    } else if (c == '+' && plus_as_space) {
      c = ' ';
    }
    out.text += c;
    // For "a%20b" `from` becomes 0, 1, 4 and `to` 1, 4, 5.
    out.from.push_back(static_cast<std::uint32_t>(i));
    out.to.push_back(static_cast<std::uint32_t>(i + used));
    i += used;
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  return percent_decode_mapped(text, plus_as_space).text;
}

}  // namespace qd
