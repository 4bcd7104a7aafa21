#pragma once
// Code-point level helpers for UTF-8 text: splitting at white space, counting, cutting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// Pieces of the text between runs of Unicode white space; empty pieces are skipped.
std::vector<std::string_view> split_unicode_whitespace(std::string_view s);

// Number of code points (a byte that starts no valid sequence counts as one).
std::size_t code_point_count(std::string_view s);

// The first n code points (the whole text when shorter).
std::string_view code_point_prefix(std::string_view s, std::size_t n);

// An outside value as an error text repeats it: its first `n` code points, and "…" when it
// is longer. The whole value may be megabytes, or a secret typed into the wrong field.
inline constexpr std::size_t kEchoedValueCodePoints = 8;
// Command names are echoed longer: every real one fits whole.
inline constexpr std::size_t kEchoedNameCodePoints = 64;
std::string echoed_value(std::string_view s, std::size_t n = kEchoedValueCodePoints);

// An outside answer's body (or a message that quotes one) as an error text shows it: its
// first `n` code points, bytes that are not UTF-8 read as U+FFFD, the cut unmarked. Only the
// kept part is read: a body may be megabytes.
inline constexpr std::size_t kEchoedBodyCodePoints = 120;
std::string echoed_body(std::string_view body, std::size_t n = kEchoedBodyCodePoints);

// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view utf8_prefix_within(std::string_view s, std::size_t max_bytes);

// The code points of valid UTF-8 (NUL included); nothing when the text is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF are not).
std::optional<std::vector<char32_t>> utf8_code_points(std::string_view s);

// Appends the UTF-8 form of a valid code point.
void append_utf8(std::string& out, char32_t cp);

// Appends a code point that outside input named (a character reference, say): NUL, a
// surrogate or a value past U+10FFFF becomes U+FFFD, so the text stays valid UTF-8.
void append_utf8_or_replacement(std::string& out, std::uint32_t cp);

}  // namespace qd
