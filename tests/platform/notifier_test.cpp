#include "platform/notifier.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/app_icon.hpp"
#include "platform/child_process.hpp"
#include "support/missing_tool.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using test::ChildProcess;
using test::PrivateBus;
using test::TempDir;

// libnotify and GDBus keep the session bus for the life of the process, so each case runs its
// notifications in a second process of this binary, on a private bus with a notification service.
constexpr const char* kModeVar = "QD_NOTIFY_CHILD_MODE";
constexpr const char* kPython = "/usr/bin/python3";

const char* kTitle = "Re: <b>Offer</b> & 'prices'";
const char* kBody = "From \"Ann\" <ann@example.com>";

// Threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

bool hung_service_never_holds_the_caller(const std::filesystem::path& dir) {
  bool ok = true;
  {
    Notifier notifier(dir, std::chrono::milliseconds(300));
    // The service takes the first and keeps it; the caller goes on at once.
    ok = ok && notifier.show("t", "b").ok();
    // Later ones wait in its one slot until the service has kept the first too long; from
    // then on they are refused with the reason.
    Result<void> r;
    for (int i = 0; i < 3000 && r.ok(); ++i) {
      r = notifier.show("t", "b");
      if (r.ok()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ok = ok && !r.ok() &&
         r.error().text == "notification error: the notification service did not answer";
    // No thread per notification: fifty more leave the process as it was.
    const std::size_t threads = thread_count();
    for (int i = 0; i < 50; ++i) (void)notifier.show("t", "b");
    ok = ok && thread_count() == threads;
  }  // and closing does not wait for the service either
  return ok;
}

TEST(NotificationsSecondProcess, Run) {
  const char* mode = std::getenv(kModeVar);
  if (!mode) GTEST_SKIP() << "runs only as the second process of the notification tests";
  auto dir = std::filesystem::path(std::getenv("APPDATA")) / "com.quordesk.app";
  bool ok = false;
  if (std::string(mode) == "show") {
    const auto patient = std::chrono::milliseconds(60000);  // a loaded machine is no failure here
    Notifier notifier(dir, patient);
    ok = notifier.show(kTitle, kBody).ok() && notifier.wait_idle(patient) &&
         notifier.show("Second", "two").ok() && notifier.wait_idle(patient);
  } else {
    ok = hung_service_never_holds_the_caller(dir);
  }
  std::_Exit(ok ? 0 : 3);
}

class Notifications : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) QD_MISSING_TOOL("dbus-daemon");
    if (std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") != 0)
      QD_MISSING_TOOL("python3-dbusmock");
  }
  std::map<std::string, std::string> env() {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"APPDATA", tmp_.path().string()}};
  }
  int run(std::vector<std::string> argv, const std::filesystem::path& out = "/dev/null") {
    ChildProcess p(std::move(argv), env(), out);
    return p.wait().value_or(-1);
  }
  bool wait_for_service() {
    return run({"gdbus", "wait", "--session", "--timeout", "60",
                "org.freedesktop.Notifications"}) == 0;
  }
  int run_second_process(const char* mode) {
    auto e = env();
    e[kModeVar] = mode;
    ChildProcess p({test::self_exe(), "--gtest_filter=NotificationsSecondProcess.*"}, e);
    return p.wait().value_or(-1);
  }
  std::string mock_call(const std::string& method, std::vector<std::string> args) {
    std::vector<std::string> argv{"gdbus",
                                  "call",
                                  "--session",
                                  "--dest",
                                  "org.freedesktop.Notifications",
                                  "--object-path",
                                  "/org/freedesktop/Notifications",
                                  "--method",
                                  "org.freedesktop.DBus.Mock." + method};
    argv.insert(argv.end(), args.begin(), args.end());
    auto out = tmp_.path() / ("call-" + std::to_string(++calls_) + ".txt");
    EXPECT_EQ(run(argv, out), 0) << method;
    return test::read_file(out);
  }

  PrivateBus bus_;
  TempDir tmp_;
  int calls_ = 0;
};

TEST_F(Notifications, ShownWithMarkupEscapedUnderTheIdentityRegisteredOnce) {
  ChildProcess service({kPython, "-m", "dbusmock", "--template", "notification_daemon"}, env());
  ASSERT_TRUE(wait_for_service());

  EXPECT_EQ(run_second_process("show"), 0);

  std::string calls = mock_call("GetCalls", {});
  EXPECT_EQ(test::count_of(calls, "'Notify'"), 2) << calls;
  EXPECT_EQ(test::count_of(calls, "'QuorDesk'"), 2) << calls;
  EXPECT_NE(calls.find("'Re: &lt;b&gt;Offer&lt;/b&gt; &amp; &apos;prices&apos;'"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("'From &quot;Ann&quot; &lt;ann@example.com&gt;'"), std::string::npos)
      << calls;
  auto icon = tmp_.path() / "com.quordesk.app" / kNotifyIconName;
  EXPECT_NE(calls.find(icon.string()), std::string::npos) << calls;

  std::string written = test::read_file(icon);
  auto logo = logo_png_128();
  EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(logo.data()), logo.size()));
  std::string log = test::read_file(tmp_.path() / "com.quordesk.app" / "durideda-debug.log");
  EXPECT_EQ(test::count_of(log, "toast: identity registered as QuorDesk\n"), 1) << log;
}

TEST_F(Notifications, AHungServiceDoesNotHoldTheCaller) {
  ChildProcess service({kPython, "-m", "dbusmock", "--session", "org.freedesktop.Notifications",
                        "/org/freedesktop/Notifications", "org.freedesktop.Notifications"},
                       env());
  ASSERT_TRUE(wait_for_service());
  mock_call("AddMethod",
            {"", "GetServerInformation", "", "ssss", "ret = ('mock', 'test', '1', '1.2')"});
  mock_call("AddMethod", {"", "GetCapabilities", "", "as", "ret = ['body']"});
  mock_call("AddMethod", {"", "Notify", "susssasa{sv}i", "u", "time.sleep(30); ret = 1"});

  EXPECT_EQ(run_second_process("hung"), 0);
}

}  // namespace
}  // namespace qd
