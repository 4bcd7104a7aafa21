#include "platform/notifier.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

constexpr const char* kQueueFull =
    "notification error: too many notifications are waiting for the notification service";
constexpr const char* kNoAnswer = "notification error: the notification service did not answer";

bool hung_service_never_holds_the_caller(const std::filesystem::path& dir) {
  bool ok = true;
  {
    Notifier notifier(dir, std::chrono::milliseconds(300));
    // The service takes the first and keeps it; the caller goes on at once.
    ok = ok && notifier.show("t", "b").ok();
    // Later ones wait their turn while there is room, and are refused with the reason when
    // there is none; once the service has kept the first too long, every one is refused as
    // unanswered.
    Result<void> r;
    for (int i = 0; i < 3000 && (r.ok() || r.error().text != kNoAnswer); ++i) {
      r = notifier.show("t", "b");
      ok = ok && (r.ok() || r.error().text == kQueueFull || r.error().text == kNoAnswer);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ok = ok && !r.ok() && r.error().text == kNoAnswer;
    // No thread per notification: fifty more leave the process as it was.
    const std::size_t threads = thread_count();
    for (int i = 0; i < 50; ++i) (void)notifier.show("t", "b");
    ok = ok && thread_count() == threads;
  }  // and closing does not wait for the service either
  return ok;
}

std::string notice_title(int i) {
  return std::string("notice ") + (i < 10 ? "0" : "") + std::to_string(i);
}

// Sends the notices paced as asked, then releases a held service, waits until the service
// took every one it was given, and writes each answer to `outcomes`, one a line: "ok {title}"
// or "refused {error}".
bool send_notices(const std::filesystem::path& dir, const std::filesystem::path& outcomes) {
  const auto patient = std::chrono::milliseconds(60000);
  const int count = std::atoi(std::getenv("QD_NOTIFY_COUNT"));
  const auto pace = std::chrono::milliseconds(std::atoi(std::getenv("QD_NOTIFY_PACE_MS")));
  Notifier notifier(dir, patient);
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    auto r = notifier.show(notice_title(i), "body");
    lines += r.ok() ? "ok " + notice_title(i) + "\n" : "refused " + r.error().text + "\n";
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
  }
  if (const char* release = std::getenv("QD_NOTIFY_RELEASE")) std::ofstream{release};
  const bool idle = notifier.wait_idle(patient);
  std::ofstream(outcomes) << lines;
  return idle;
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
  } else if (std::string(mode) == "notices") {
    ok = send_notices(dir, std::filesystem::path(std::getenv("APPDATA")) / "outcomes.txt");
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
  int run_second_process(const char* mode, std::map<std::string, std::string> extra = {}) {
    auto e = env();
    e.merge(extra);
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

  // A bare mocked service whose Notify runs `notify_code`.
  bool start_service(std::optional<ChildProcess>& service, const std::string& notify_code) {
    service.emplace(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--session",
                                 "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications"},
        env());
    if (!wait_for_service()) return false;
    mock_call("AddMethod",
              {"", "GetServerInformation", "", "ssss", "ret = ('mock', 'test', '1', '1.2')"});
    mock_call("AddMethod", {"", "GetCapabilities", "", "as", "ret = ['body']"});
    mock_call("AddMethod", {"", "Notify", "susssasa{sv}i", "u", notify_code});
    return true;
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
  std::optional<ChildProcess> service;
  ASSERT_TRUE(start_service(service, "time.sleep(30); ret = 1"));

  EXPECT_EQ(run_second_process("hung"), 0);
}

enum class Service { Quick, Slow, HeldUntilReleased };

struct NoticeCase {
  const char* what;
  Service service;
  int count;
  int pace_ms;
  bool all_taken;  // the burst fits the queue
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
  *os << c.what;
}

class NoticeBursts : public Notifications, public ::testing::WithParamInterface<NoticeCase> {};

// The notice titles the service was handed, in order.
std::vector<std::string> titles_received(const std::string& calls) {
  std::vector<std::string> out;
  const std::string mark = "'notice ";
  for (auto at = calls.find(mark); at != std::string::npos; at = calls.find(mark, at + 1))
    out.push_back(calls.substr(at + 1, calls.find('\'', at + 1) - at - 1));
  return out;
}

// Whatever the pace of the service, each notice the caller was told is on its way reaches it,
// in order, and every other one was answered with the reason; a service that keeps a notice
// leaves no more than the queue's room waiting.
TEST_P(NoticeBursts, EachNoticeReachesTheServiceOrIsRefused) {
  const NoticeCase& c = GetParam();
  const auto release = tmp_.path() / "release";
  std::optional<ChildProcess> service;
  std::map<std::string, std::string> extra{{"QD_NOTIFY_COUNT", std::to_string(c.count)},
                                           {"QD_NOTIFY_PACE_MS", std::to_string(c.pace_ms)}};
  switch (c.service) {
    case Service::Quick:
      service.emplace(
          std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "notification_daemon"},
          env());
      ASSERT_TRUE(wait_for_service());
      break;
    case Service::Slow:
      ASSERT_TRUE(start_service(service, "time.sleep(0.3); ret = 1"));
      break;
    case Service::HeldUntilReleased:
      ASSERT_TRUE(start_service(service, "while not os.path.exists('" + release.string() +
                                             "'): time.sleep(0.01)\nret = 1"));
      extra["QD_NOTIFY_RELEASE"] = release.string();
      break;
  }

  ASSERT_EQ(run_second_process("notices", extra), 0);

  std::vector<std::string> taken;
  int refused = 0;
  std::istringstream outcomes(test::read_file(tmp_.path() / "outcomes.txt"));
  for (std::string line; std::getline(outcomes, line);) {
    if (line.starts_with("ok ")) {
      taken.push_back(line.substr(3));
    } else {
      EXPECT_EQ(line, std::string("refused ") + kQueueFull);
      ++refused;
    }
  }
  EXPECT_EQ(taken.size() + refused, static_cast<std::size_t>(c.count));
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.front(), notice_title(1));
  EXPECT_EQ(titles_received(mock_call("GetCalls", {})), taken);
  if (c.all_taken) {
    EXPECT_EQ(refused, 0);
  }
  // The one with the held service and a full queue; everything after is refused.
  if (c.service == Service::HeldUntilReleased) {
    EXPECT_LE(taken.size(), kNotifyQueueCapacity + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Services, NoticeBursts,
    ::testing::Values(NoticeCase{"five at once to a quick service", Service::Quick, 5, 0, true},
                      NoticeCase{"fifty 20 ms apart to a quick service", Service::Quick, 50, 20,
                                 false},
                      NoticeCase{"fifty 20 ms apart to a service answering in 0.3 s", Service::Slow,
                                 50, 20, false},
                      NoticeCase{"fifty 20 ms apart to a service that hangs until released",
                                 Service::HeldUntilReleased, 50, 20, false}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace qd
