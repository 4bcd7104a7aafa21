/*
 * Pins the exact wording of messages about unexpected JSON: how a double is written, how a value
 * of each kind is named, and how that name is built into an "invalid type" message.
 */
#include "lib/json_errors.hpp"

#include <gtest/gtest.h>

namespace qd::json_text {
namespace {

TEST(JsonErrors, FloatTextIsShortestWithAPointOrExponent) {
  // 1e15 still prints in full with ".0", while 1e16 switches to an exponent. 2^64 shows the
  // shortest digits that read back as the same double.
  const std::pair<double, const char*> cases[] = {
      {7.0, "7.0"},       {7.5, "7.5"},         {-0.25, "-0.25"},
      {0.0001, "0.0001"}, {1e-7, "1e-7"},       {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1024.5, "1024.5"},   {18446744073709551616.0, "1.8446744073709552e19"},
      {0.1, "0.1"},       {123.456, "123.456"}, {0.0, "0.0"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(float_text(d), text);
}

TEST(JsonErrors, UnexpectedValuesAreNamedAsTheStrictReaderNamesThem) {
  using Json = nlohmann::json;
  EXPECT_EQ(unexpected(Json(nullptr)), "null");
  EXPECT_EQ(unexpected(Json(false)), "boolean `false`");
  EXPECT_EQ(unexpected(Json(-3)), "integer `-3`");
  EXPECT_EQ(unexpected(Json::parse("18446744073709551615")), "integer `18446744073709551615`");
  EXPECT_EQ(unexpected(Json("a\"b\n")), "string \"a\\\"b\\n\"");
  EXPECT_EQ(unexpected(Json::array()), "sequence");
  EXPECT_EQ(unexpected(Json::object()), "map");
}

TEST(JsonErrors, AStringIsNamedByItsBeginningOnly) {
  using Json = nlohmann::json;
  // Eight characters fit uncut. The cut counts characters, not bytes (ten two-byte "ä" keep
  // eight), and comes before escaping, so the newline and quote each count once.
  const std::pair<std::string, const char*> cases[] = {
      {"12345678", "string \"12345678\""},
      {"hunter2-secret-password", "string \"hunter2-…\""},
      {std::string(10 << 20, 'x'), "string \"xxxxxxxx…\""},
      {"ääääääääää", "string \"ääääääää…\""},
      {"a\nb\"cdefghij", "string \"a\\nb\\\"cdef…\""},
  };
  for (const auto& [value, named] : cases) EXPECT_EQ(unexpected(Json(value)), named);
  EXPECT_EQ(invalid_type(Json("hunter2-secret-password"), "u16"),
            "invalid type: string \"hunter2-…\", expected u16");
}

}  // namespace
}  // namespace qd::json_text
