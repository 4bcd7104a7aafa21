#include "lib/json_depth.hpp"

#include "lib/unicode_text.hpp"

namespace qd {

std::string json_too_deep_text(std::size_t limit) {
  return "nested deeper than " + std::to_string(limit) + " levels";
}

Result<void> check_json_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return AppError::other(json_too_deep_text(limit));
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

Result<Json> parse_json_bounded(std::string_view text, std::size_t limit) {
  QD_TRY(check_json_depth(text, limit));
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return AppError::other(echoed_body(e.what(), kParserMessageCodePoints));
  }
}

}  // namespace qd
