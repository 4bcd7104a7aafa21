// The real program under Xvfb and a private session bus: start, page through the bridge,
// close to tray, second launch, quit.
#include <gtest/gtest.h>
#include <signal.h>

#include "shell/child_process.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using test::ChildProcess;
using test::TempDir;

// An X server on a display number it picks itself.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                             "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string n;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') n += c;
    ::close(fds[0]);
    if (!n.empty()) display_ = ":" + n;
  }
  const std::string& display() const { return display_; }

 private:
  std::optional<ChildProcess> server_;
  std::string display_;
};

bool on_path(const char* tool) {
  return ChildProcess({"sh", "-c", std::string("command -v ") + tool}).wait() == 0;
}

TEST(Program, StartsServesThePageHidesOnCloseHandsOverAndQuits) {
  const std::filesystem::path exe = std::filesystem::path(QD_BINARY_DIR) / "quordesk";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "the desktop program was not built";
  if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";

  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  TempDir tmp;
  const auto data = tmp.path() / "appdata" / "com.quordesk.app";
  const auto log_path = data / "durideda-debug.log";
  std::map<std::string, std::string> env{
      {"DISPLAY", x.display()},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"APPDATA", (tmp.path() / "appdata").string()},
      {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
      {"XDG_CACHE_HOME", (tmp.path() / "cache").string()},
      {"XDG_DATA_HOME", (tmp.path() / "share").string()},
      {"WAYLAND_DISPLAY", ""},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"QD_TEST_HOOKS", "1"},
      // Only for this test: WebKit's sandbox cannot start as root in a container, and Xvfb
      // has no GPU.
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
  };
  auto log = [&] { return test::read_file(log_path); };
  auto has = [&](const std::string& line) { return log().find(line) != std::string::npos; };

  ChildProcess first({exe.string()}, env, tmp.path() / "first.out");
  ASSERT_TRUE(test::eventually([&] { return has(" setup: done\n") || !first.running(); })) << log();
  ASSERT_TRUE(first.running()) << log();
  // The page came from the embedded assets and reached the back end through the bridge.
  ASSERT_TRUE(test::eventually([&] { return has(" client: "); })) << log();
  EXPECT_EQ(log().find("=== run() start ==="), log().find(' ') + 1) << log();

  first.signal(SIGUSR1);  // the window's close button
  ASSERT_TRUE(test::eventually([&] {
    return has(" window: hidden to tray — outreach keeps running\n");
  })) << log();
  EXPECT_TRUE(first.running());

  ChildProcess second({exe.string(), "--some-argument"}, env, tmp.path() / "second.out");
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

}  // namespace
}  // namespace qd
