// The restart after an update: a real execv of the executable, after which the new process
// takes the single-instance lock again (the old one's descriptors close on exec).
#include <gtest/gtest.h>

#include <fstream>

#include "platform/child_process.hpp"
#include "platform/single_instance.hpp"
#include "platform/system_shell.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

// Runs in the child (see ExecvRestartTakesTheLockAgain): claims the instance, then restarts
// this same binary, which runs this test again and finds the marker.
TEST(RestartChild, ClaimThenRestart) {
  const char* dir_env = std::getenv("QD_RESTART_DIR");
  if (!dir_env) GTEST_SKIP() << "run by ExecvRestartTakesTheLockAgain";
  const std::filesystem::path dir = dir_env;
  const bool restarted = std::filesystem::exists(dir / "first");
  auto claim = claim_single_instance(dir, Handoff{});
  ASSERT_TRUE(claim) << claim.error().text;
  ASSERT_TRUE(claim->server) << "the lock is still held";
  if (restarted) {
    std::ofstream(dir / "second") << "claimed";
    return;
  }
  std::ofstream(dir / "first") << "claimed";
  SystemShell shell(dir, test::self_exe());
  auto r = shell.restart();
  FAIL() << r.error().text;  // restart returns only when it failed
}

TEST(Restart, ExecvRestartTakesTheLockAgain) {
  test::TempDir dir;
  test::ChildProcess child(
      {test::self_exe()},
      {{"QD_RESTART_DIR", dir.path().string()}, {"GTEST_FILTER", "RestartChild.ClaimThenRestart"}},
      dir.path() / "child.log");
  auto code = child.wait();
  ASSERT_EQ(code, 0) << test::read_file(dir.path() / "child.log");
  EXPECT_EQ(test::read_file(dir.path() / "first"), "claimed");
  EXPECT_EQ(test::read_file(dir.path() / "second"), "claimed")
      << test::read_file(dir.path() / "child.log");
}

}  // namespace
}  // namespace qd
