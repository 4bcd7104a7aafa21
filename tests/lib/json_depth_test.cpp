#include "lib/json_depth.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

std::string nested(std::size_t levels, const char* open = "[", const char* close = "]") {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += open;
  for (std::size_t i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(JsonDepth, TextNestedBeyondTheLimitIsRefusedBeforeParsing) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(100000), false},
      {"{\"a\":" + nested(kMaxJsonDepth) + "}", false},
      // Brackets inside strings (escaped quotes included) do not count.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      // Text that is not JSON is still bounded.
      {std::string(100000, '{'), false},
  };
  for (const auto& c : cases) {
    auto r = check_json_depth(c.text);
    EXPECT_EQ(bool(r), c.accepted) << c.text.substr(0, 40);
    if (!r) {
      EXPECT_EQ(r.error().text, "nested deeper than 128 levels");
    }
  }
}

TEST(JsonDepth, BoundedParseAnswersErrorsInsteadOfThrowing) {
  EXPECT_EQ(parse_json_bounded("{\"a\":[1,2]}").value(), Json::parse("{\"a\":[1,2]}"));
  EXPECT_FALSE(parse_json_bounded("{\"a\":"));
  EXPECT_FALSE(parse_json_bounded(nested(200000, "{\"k\":", "}")));
}

}  // namespace
}  // namespace qd
