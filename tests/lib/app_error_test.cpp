// The error type's display texts, and Result propagation.
#include "lib/app_error.hpp"

#include <gtest/gtest.h>

#include "lib/result.hpp"

namespace qd {
namespace {

// The first half turns errors of each listed kind into display text and compares it with the
// expected wording, one table row per case. The second half sends values through small functions
// that return a Result, to show that an error from the innermost call reaches the outermost caller
// unchanged.
struct DisplayCase {
  AppError error;
  const char* display;
};

// GoogleTest finds this overload by argument type and uses it to print the parameter.
void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << c.display;
}

class AppErrorText : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(AppErrorText, DisplayForm) {
  const auto& p = GetParam();
  EXPECT_EQ(app_error_display(p.error), p.display);
}

// Errors made with other get no prefix, and the last row shows that quotes and backslashes come
// through unescaped.
INSTANTIATE_TEST_SUITE_P(
    Variants, AppErrorText,
    ::testing::Values(
        DisplayCase{AppError::db("Query returned no rows"),
                    "database error: Query returned no rows"},
        DisplayCase{AppError::imap("no Trash folder on this account"),
                    "imap error: no Trash folder on this account"},
        DisplayCase{AppError::smtp("no valid recipients"), "smtp error: no valid recipients"},
        DisplayCase{AppError::http("connection refused"), "network error: connection refused"},
        DisplayCase{AppError::auth("no IMAP server found via auto-discovery"),
                    "auth error: no IMAP server found via auto-discovery"},
        DisplayCase{AppError::keyring("No matching entry found in secure storage"),
                    "keychain error: No matching entry found in secure storage"},
        DisplayCase{AppError::calendar("bad ICS"), "calendar error: bad ICS"},
        DisplayCase{AppError::llm("rate limited"), "llm error: rate limited"},
        DisplayCase{AppError::other("poisoned lock: another task failed inside"),
                    "poisoned lock: another task failed inside"},
        DisplayCase{AppError::other("say \"hi\" \\ bye"), "say \"hi\" \\ bye"}));

Result<int> parse_positive(int v) {
  if (v <= 0) return AppError::other("not positive");
  return v;
}

Result<int> doubled(int v) {
  // On failure the macro returns the error from doubled, so the multiplication is reached only
  // with a positive x.
  QD_TRY_ASSIGN(int x, parse_positive(v));
  return x * 2;
}

Result<void> check(int v) {
  // Only success or failure matters here; the value is dropped.
  QD_TRY(parse_positive(v));
  return {};
}

TEST(ResultType, PropagatesTheFirstError) {
  ASSERT_TRUE(doubled(4).ok());
  EXPECT_EQ(*doubled(4), 8);
  auto bad = doubled(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), AppError::other("not positive"));
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(app_error_display(check(0).error()), "not positive");
  // The fallback 7 comes back as it is and is not doubled.
  EXPECT_EQ(doubled(-1).value_or(7), 7);
}

}  // namespace
}  // namespace qd
