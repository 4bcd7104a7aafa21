#pragma once
// The one percent-encoder of the program and its inverse. Every address, query and form the
// HTTP client sends is written by it, and the secret scrubber reads answers back with the
// decoder, so what one writes the other always finds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// Characters left as they are besides ASCII letters and digits.
inline constexpr std::string_view kUnreservedKept = "-._~";  // RFC 3986 unreserved
inline constexpr std::string_view kFormKept = "*-._";        // application/x-www-form-urlencoded

// Every byte but ASCII letters, digits and `kept` as "%XX" (upper-case hex); with
// `space_as_plus`, a blank as "+".
std::string percent_encode(std::string_view text, std::string_view kept,
                           bool space_as_plus = false);
void append_percent_encoded(std::string& out, std::string_view text, std::string_view kept,
                            bool space_as_plus = false);

// A decoded text and, per byte of it, the bytes [from, to) of the input it was read from.
struct MappedText {
  std::string text;
  std::vector<std::uint32_t> from, to;
};

// "%XX" in either case becomes its byte; with `plus_as_space`, "+" a blank. A "%" not
// followed by two hex digits stays as it is.
MappedText percent_decode_mapped(std::string_view text, bool plus_as_space);
std::string percent_decode(std::string_view text, bool plus_as_space);

// The value of a hex digit, or -1.
int hex_digit_value(char c);

}  // namespace qd
