#pragma once
// A bound on how deeply JSON text from outside may nest, checked on the text before any
// parser sees it: copying, printing or converting a deeper document recurses once per
// level and can exhaust the stack.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/result.hpp"

namespace qd {

inline constexpr std::size_t kMaxJsonDepth = 128;
// The parser's message quotes the token it stopped in, which may be a whole megabyte string.
inline constexpr std::size_t kParserMessageCodePoints = 200;

// "nested deeper than 128 levels"
std::string json_too_deep_text(std::size_t limit = kMaxJsonDepth);

// Refuses text whose arrays and objects nest deeper than `limit`; counts brackets outside
// strings only, so it also bounds text that is not valid JSON.
Result<void> check_json_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);

// The depth check, then the standard parse; the parser's own message (cut) when the text is
// not JSON.
Result<Json> parse_json_bounded(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace qd
