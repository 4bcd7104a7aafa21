#pragma once
// Mismatch descriptions in the standard shapes of a strict JSON reader:
// "invalid type: {found}, expected {wanted}" and "invalid value: {found}, expected {wanted}".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qd::json_text {

// How a JSON value is named in a mismatch: null, boolean `true`, integer `7`,
// floating point `7.5`, string "7", sequence, map. A string longer than a few characters is
// named by its beginning: string "hunter2-…".
std::string unexpected(const nlohmann::json& v);
std::string unexpected(const nlohmann::ordered_json& v);

// The shortest text that reads back as the same double, with a decimal point or an
// exponent (7.0, 7.5, 1e16, 1.8446744073709552e19).
std::string float_text(double d);

// A text as a quoted, escaped literal.
std::string quoted(std::string_view s);

std::string invalid_type(const nlohmann::json& found, std::string_view wanted);
std::string invalid_value(std::string_view found, std::string_view wanted);
inline std::string missing_field(std::string_view f) {
  return "missing field `" + std::string(f) + "`";
}
inline std::string duplicate_field(std::string_view f) {
  return "duplicate field `" + std::string(f) + "`";
}

// A reader's message (the JSON parser's, or one of the shapes above) without what it quotes
// of the text read: the parser's "; last read: '…'" goes (a fixed "; expected …" after it
// stays), a string, an integer or a floating point is named by its type alone. For an answer
// that may repeat a secret.
std::string without_quoted_input(std::string_view message);

}  // namespace qd::json_text
