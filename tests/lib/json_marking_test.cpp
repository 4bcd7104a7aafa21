// The parser that marks repeated keys: each object lists its own repeats (once per repeat),
// the last value of a key wins, and objects without repeats carry no mark.
#include <gtest/gtest.h>

#include "lib/record_reader.hpp"

namespace qd {
namespace {

TEST(JsonMarking, EachObjectListsItsOwnRepeats) {
  const std::string m = rec::kDuplicateMarker;
  struct Case {
    const char* text;
    Json want;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", Json{{"a", 1}, {"b", 2}}},
      {R"({"a":1,"a":2})", Json{{"a", 2}, {m, {"a"}}}},
      {R"({"a":1,"a":2,"a":3,"b":0,"b":1})", Json{{"a", 3}, {"b", 1}, {m, {"a", "a", "b"}}}},
      // A key repeated in a child is the child's, not its parent's; siblings keep their own.
      {R"({"x":{"k":1,"k":2},"y":{"k":3},"k":4})",
       Json{{"x", {{"k", 2}, {m, {"k"}}}}, {"y", {{"k", 3}}}, {"k", 4}}},
      {R"([{"id":1,"id":1},{"id":2}])", Json::array({{{"id", 1}, {m, {"id"}}}, {{"id", 2}}})},
      // A repeated key whose first value was an object.
      {R"({"o":{"a":[1,{"b":1}]},"o":null})", Json{{"o", nullptr}, {m, {"o"}}}},
      {R"({})", Json::object()},
      {R"("text")", Json("text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = rec::parse_json_marking_duplicates(c.text);
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(rec::parse_json_marking_duplicates(R"({"a":1,)").ok());
}

}  // namespace
}  // namespace qd
