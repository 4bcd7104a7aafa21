/*
 * Runs parse_fts_cursor over a table of stored texts: white space around the number and a single
 * sign are accepted, while an absent value, other text or a number past int64 gives no cursor.
 */
#include "search/fts_index.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(FtsIndex, CursorParsing) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::int64_t> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"1200", 1200},
      {" 1200\n", 1200},
      {"\u00a01200\u2003", 1200},  // any Unicode white space
      {"+7", 7},
      {"+-7", std::nullopt},
      {"+", std::nullopt},
      {"-5", -5},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"1 2", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    // An absent value has no text to print, so the trace gives it a name.
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    EXPECT_EQ(parse_fts_cursor(c.stored), c.want);
  }
}

}  // namespace
}  // namespace qd
