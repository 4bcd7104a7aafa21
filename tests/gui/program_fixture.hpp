/*
 * Gives each window test its own X display, session bus and temporary folder, and gathers the
 * environment that leads the program to them. The fixture starts no program: a test adds to env_,
 * launches exe_ itself and follows progress through the debug log, which is read afresh on every
 * call so that it can be polled.
 */
#pragma once
// The real program under Xvfb and a private session bus, for the window tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "support/missing_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace qd::test {

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(exe_)) QD_MISSING_TOOL("the program " << exe_ << " (not built)");
    if (!on_path("Xvfb")) QD_MISSING_TOOL("Xvfb");
    x_.emplace();
    ASSERT_FALSE(x_->display().empty());
    ASSERT_FALSE(bus_.address().empty());
    // Replaces the whole map, so the single entries must come after it.
    env_ = desktop_env(x_->display(), tmp_.path());
    env_["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    env_["QD_TEST_HOOKS"] = "1";
  }
  std::string log() const { return test::read_file(data_ / "durideda-debug.log"); }
  bool has(const std::string& line) const { return log().find(line) != std::string::npos; }

  const std::filesystem::path exe_ = std::filesystem::path(QD_BINARY_DIR) / "quordesk";
  // Empty until SetUp has found Xvfb on the path.
  std::optional<Xvfb> x_;
  test::PrivateBus bus_;
  TempDir tmp_;
  // Built from tmp_, so it must stay declared below it.
  const std::filesystem::path data_ = tmp_.path() / "appdata" / "com.quordesk.app";
  std::map<std::string, std::string> env_;
};

}  // namespace qd::test
