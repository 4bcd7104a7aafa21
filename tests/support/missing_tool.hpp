#pragma once
// Tests that need a tool a developer's machine may lack (Xvfb, WebKitWebDriver, Dovecot, a
// Secret Service...). There they skip, naming the tool; under CI a missing tool fails the run,
// so a broken CI image never passes green with its flows unrun.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace qd::test {

// True under CI (CI set to anything but "", "0" or "false"): a missing tool is a failure.
inline bool tools_required() {
  const char* ci = std::getenv("CI");
  if (!ci) return false;
  const std::string_view v(ci);
  return !v.empty() && v != "0" && v != "false";
}

}  // namespace qd::test

// Ends the current test for want of `what` (streamable): a failure under CI, a skip with the
// reason elsewhere. Only in functions returning void (SetUp, test bodies).
#define QD_MISSING_TOOL(what)                                                 \
  do {                                                                        \
    if (::qd::test::tools_required()) FAIL() << "missing under CI: " << what; \
    GTEST_SKIP() << "missing here (under CI=true this fails): " << what;      \
  } while (0)
