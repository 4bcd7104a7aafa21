// The real program under Xvfb and a private session bus: start, page through the bridge,
// close to tray, second launch, quit.
#include <gtest/gtest.h>
#include <signal.h>

#include "gui/program_fixture.hpp"

namespace qd {
namespace {

using test::ChildProcess;
using test::Program;
using test::TempDir;

TEST_F(Program, StartsServesThePageHidesOnCloseHandsOverAndQuits) {
  ChildProcess first({exe_.string()}, env_, tmp_.path() / "first.out");
  ASSERT_TRUE(test::eventually([&] { return has(" setup: done\n") || !first.running(); })) << log();
  ASSERT_TRUE(first.running()) << log();
  // The page came from the embedded assets and reached the back end through the bridge.
  ASSERT_TRUE(test::eventually([&] { return has(" client: "); })) << log();
  // ... and its answers came back to the page.
  ASSERT_TRUE(test::eventually([&] { return has(" client: initialLoad ok on attempt "); }))
      << log();
  EXPECT_EQ(log().find("=== run() start ==="), log().find(' ') + 1) << log();

  first.signal(SIGUSR1);  // the window's close button
  ASSERT_TRUE(test::eventually([&] {
    return has(" window: hidden to tray — outreach keeps running\n");
  })) << log();
  EXPECT_TRUE(first.running());

  ChildProcess second({exe_.string(), "--some-argument"}, env_, tmp_.path() / "second.out");
  EXPECT_EQ(second.wait(), 0);
  ASSERT_TRUE(test::eventually([&] {
    return has(" single-instance: second launch handed off to live window\n");
  })) << log();
  std::string text = log();
  EXPECT_EQ(test::count_of(text, "=== run() start ==="), 2) << text;
  EXPECT_EQ(test::count_of(text, "setup: begin"), 1) << text;  // the second opened no store
  EXPECT_EQ(test::count_of(text, "single-instance: second launch handed off"), 1) << text;
  EXPECT_TRUE(first.running());

  first.signal(SIGUSR2);  // the tray's quit item
  EXPECT_EQ(first.wait(), 0) << log();
  EXPECT_EQ(log().find("PANIC"), std::string::npos) << log();
}

TEST_F(Program, AStoreThatCannotBeOpenedEndsTheStartWithItsErrorLogged) {
  std::filesystem::create_directories(data_ / "durideda.db");  // a folder where the file goes
  ChildProcess p({exe_.string()}, env_, tmp_.path() / "out");
  auto code = p.wait();
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  std::string text = log();
  EXPECT_NE(text.find("PANIC: panicked at "), std::string::npos) << text;
  // The panic's message: the step's own text (SQLite's), with no kind prefix before it.
  EXPECT_NE(text.find("\nFailed to setup app: error encountered during setup hook: unable to "
                      "open database file\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("setup: tray icon ready"), std::string::npos) << text;
}

}  // namespace
}  // namespace qd
