#include "lib/json_depth.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "lib/record_reader.hpp"

namespace qd {
namespace {

std::string nested(std::size_t levels, const char* open = "[", const char* close = "]") {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += open;
  for (std::size_t i = 0; i < levels; ++i) s += close;
  return s;
}

// Objects nested `levels` deep: {"k":{"k":{}}}.
std::string nested_objects(std::size_t levels) {
  std::string s;
  for (std::size_t i = 1; i < levels; ++i) s += "{\"k\":";
  s += "{}";
  for (std::size_t i = 1; i < levels; ++i) s += "}";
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

// Every reader of outside text has the one bound, whether the depth is in arrays or objects;
// a document 30,000 levels deep (the reproduction) is refused, not a crash.
struct Reader {
  const char* name;
  std::function<Result<Json>(std::string_view)> read;
};
const Reader kReaders[] = {
    {"bounded", [](std::string_view t) { return parse_json_bounded(t); }},
    {"marking", [](std::string_view t) { return rec::parse_json_marking_duplicates(t); }},
};

TEST(JsonDepth, EachReaderOfOutsideTextRefusesTheSameDepth) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested_objects(kMaxJsonDepth), true},
      {"{\"a\":" + nested(kMaxJsonDepth - 1) + "}", true},
      {nested(kMaxJsonDepth + 1), false},
      {nested_objects(kMaxJsonDepth + 1), false},
      {"[{\"qualification\":" + nested(30000) + "}]", false},
      {"{\"public_contact\":" + nested_objects(30000) + "}", false},
  };
  for (const auto& r : kReaders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(r.name) + " " + c.text.substr(0, 40));
      auto got = r.read(c.text);
      EXPECT_EQ(got.ok(), c.accepted);
      if (!got.ok()) {
        EXPECT_EQ(got.error().text, "nested deeper than 128 levels");
      }
    }
  }
}

// A parser's message quotes the token it stopped in; a megabyte string is not repeated whole.
TEST(JsonDepth, ParserMessagesAreCut) {
  const std::string bad = "[\"" + std::string(1 << 20, 'x') + "\u0001\"]";
  for (const auto& r : kReaders) {
    const auto got = r.read(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_LE(got.error().text.size(), kParserMessageCodePoints);
    EXPECT_NE(got.error().text.find("parse error"), std::string::npos) << got.error().text;
  }
}

struct Free {
  Json value;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::Free, "Free", {field("value", &qd::Free::value, qd::rec::O)})

namespace qd {
namespace {

// The record reader itself never recurses per level: a value deeper than the bound, however
// it was made, is refused before it is copied, and markers are stripped without recursion.
TEST(JsonDepth, RecordReaderRefusesADeepFreeFormValueWithoutRecursing) {
  // nlohmann's own parser and destructor do not recurse; its copy and dump do.
  const Json deep = Json::parse("{\"value\":" + nested(200000) + "}");
  auto read = rec::read_record<Free>(deep);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text, "nested deeper than 128 levels");
  EXPECT_FALSE(rec::check_value_depth(deep, kMaxJsonDepth).ok());

  const Json edge = Json::parse("{\"value\":" + nested(kMaxJsonDepth) + "}");
  EXPECT_TRUE(rec::read_record<Free>(edge).ok());
  EXPECT_TRUE(rec::check_value_depth(edge["value"], kMaxJsonDepth).ok());
  EXPECT_FALSE(rec::check_value_depth(edge, kMaxJsonDepth).ok());
  EXPECT_TRUE(rec::check_value_depth(Json(5), 0).ok());

  Json very_deep = Json::parse(nested_objects(200000));
  rec::strip_duplicate_markers(very_deep);  // returns, rather than overflowing the stack
  auto marked = rec::parse_json_marking_duplicates(R"({"value":{"a":[{"b":1,"b":2}]}})");
  ASSERT_TRUE(marked.ok());
  auto kept = rec::read_record<Free>(*marked, rec::ReadOptions{.refuse_duplicates = true});
  ASSERT_TRUE(kept.ok()) << kept.error().text;
  EXPECT_EQ(kept->value.dump(), R"({"a":[{"b":2}]})");
}

}  // namespace
}  // namespace qd
