/*
 * Runs the bodies of the application commands directly, without a dispatcher. Binding fills a
 * registry that keeps the synchronous bodies by name; the fixture's call() then decodes the
 * arguments, takes the store lock when told to and runs the body against an App with a real store
 * in a temporary directory. Desktop actions end in a fake shell that records them, so tests can
 * check both the answer and what reached the desktop. Settings are checked through the commands
 * and once by SQL, and log lines by reading the file.
 */
#include <gtest/gtest.h>

#include "lib/debug_log.hpp"

#include <map>

#include "ipc/bind_all.hpp"
#include "platform/child_process.hpp"
#include "platform/external_url.hpp"
#include "platform/shell.hpp"
#include "store/setup_store.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using ipc::Invocation;
using test::ScopedEnv;
using test::TempDir;

// Keeps the synchronous bindings by name, a later one replacing an earlier one. A binding of
// another kind is dropped, so a command that stops being synchronous shows up here as unbound.
class CollectingRegistry : public ipc::BodyRegistry {
 public:
  void bind(std::string_view name, ipc::CommandKind kind, ipc::Binding b) override {
    if (kind == ipc::CommandKind::Sync) sync_[std::string(name)] = std::move(b);
  }
  std::map<std::string, ipc::Binding> sync_;
};

// Stands in for the desktop: it records what it is asked to do and keeps the autostart choice in
// memory, so nothing is opened or changed on the machine running the tests.
class FakeShell : public Shell {
 public:
  Result<void> open_uri(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  Result<void> notify(const std::string& title, const std::string& body) override {
    // Recorded before the failure switch is looked at, so a notification that fails is in the list
    // too.
    shown.emplace_back(title, body);
    if (fail_notify) return AppError::other("notification error: no service");
    return {};
  }
  Result<bool> autostart_enabled() override { return autostart; }
  Result<void> set_autostart(bool on) override {
    autostart = on;
    return {};
  }
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> shown;
  bool autostart = false;
  bool fail_notify = false;
};

class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc::bind_app_commands(reg_);
    auto db = setup_store(tmp_.path() / "data");
    // A fatal check, since the next step dereferences the store.
    ASSERT_TRUE(db.ok()) << db.error().text;
    app_.manage(*db);
    shell_ = std::make_shared<FakeShell>();
    app_.shell = shell_;
  }

  // Runs a bound body as the dispatcher would: arguments by key, the store locked when asked.
  Result<OJson> call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                     bool store = false) {
    auto it = reg_.sync_.find(name);
    if (it == reg_.sync_.end()) return AppError::other("unbound " + name);
    Invocation inv;
    inv.name = name;
    inv.app = &app_;
    // A command without arguments may have no decoder; its body then runs with the invocation's
    // arguments left as they were built.
    if (it->second.decode) {
      auto decoded = it->second.decode(name, ipc::Payload(std::move(args)));
      if (!decoded) return std::move(decoded).error();
      inv.args = std::move(*decoded);
    }
    // Locks after decoding, so bad arguments fail without touching the store. The guard moves into
    // the invocation and is released when this call returns. The caller has to pass true for a
    // command that works on the store, as nothing here looks that up.
    if (store) {
      auto g = app_.db()->lock();
      if (!g) return std::move(g).error();
      inv.guard.emplace(std::move(*g));
    }
    return it->second.sync(inv);
  }
  Result<OJson> get(const std::string& key) {
    return call("get_setting", {{"key", std::string(key)}}, true);
  }
  Result<OJson> set(const std::string& key, const std::string& value) {
    return call("set_setting", {{"key", key}, {"value", value}}, true);
  }

  TempDir tmp_;
  // Built from tmp_, which must therefore be declared first; members are also destroyed in
  // reverse, so the variable goes before the directory does.
  ScopedEnv appdata_{"APPDATA", tmp_.path().c_str()};
  CollectingRegistry reg_;
  App app_;
  std::shared_ptr<FakeShell> shell_;
};

TEST_F(AppCommands, EveryApplicationCommandIsBound) {
  for (const char* name : {"ping", "app_version", "db_health", "open_external", "autostart_enabled",
                           "set_autostart", "get_setting", "set_setting", "notify", "client_log"})
    EXPECT_TRUE(reg_.sync_.count(name)) << name;
}

TEST_F(AppCommands, FixedAnswers) {
  EXPECT_EQ(*call("ping"), OJson("DuriDeda backend alive"));
  EXPECT_EQ(*call("app_version"), OJson("0.1.4"));
  EXPECT_EQ(*call("db_health", {}, true), OJson(0));
}

TEST_F(AppCommands, SettingsReadNullUntilWrittenKeepEmptyTextAndLastWriteWins) {
  EXPECT_EQ(*get("never_written"), OJson(nullptr));

  ASSERT_TRUE(set("full_name", "").ok());
  EXPECT_EQ(*get("full_name"), OJson(""));

  ASSERT_TRUE(set("outreach_daily_cap", "40").ok());
  ASSERT_TRUE(set("outreach_daily_cap", "25").ok());
  EXPECT_EQ(*get("outreach_daily_cap"), OJson("25"));

  // Any text is a key, quotes and SQL included; each stays one row.
  ASSERT_TRUE(set("k'); DROP TABLE settings; --", "v").ok());
  EXPECT_EQ(*get("k'); DROP TABLE settings; --"), OJson("v"));

  // The guards of the calls above are already released, so the test can take the lock itself. Two
  // writes to one key must leave a single row.
  auto g = app_.db()->lock();
  ASSERT_TRUE(g.ok());
  auto rows = g->conn().query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM settings WHERE key = 'outreach_daily_cap'");
  EXPECT_EQ(*rows, 1);
}

TEST_F(AppCommands, ClientLogWritesItsLine) {
  ASSERT_TRUE(call("client_log", {{"msg", std::string("initialLoad attempt 1")}}).ok());
  std::string log = test::read_file(tmp_.path() / "com.quordesk.app" / "durideda-debug.log");
  // The leading space and the line break are part of the search, so the message must end its line
  // with nothing added.
  EXPECT_NE(log.find(" client: initialLoad attempt 1\n"), std::string::npos) << log;
}

TEST_F(AppCommands, ClientLogOfTenMegabytesWritesOneCutLine) {
  ASSERT_TRUE(call("client_log", {{"msg", std::string(10 << 20, 'A')}}).ok());
  std::string log = test::read_file(tmp_.path() / "com.quordesk.app" / "durideda-debug.log");
  const auto at = log.find(" client: AAAA");
  ASSERT_NE(at, std::string::npos);
  // at points to the space before "client:", so the entry starts one later and ends before the
  // line break: with at 20 and the break at 50, it is 29 bytes from position 21. What stands
  // before that space is not counted.
  const std::string line = log.substr(at + 1, log.find('\n', at) - at - 1);
  EXPECT_EQ(line.size(), kDebugLogEntryLimit);
  // The ellipsis takes three bytes in UTF-8, and they count towards the limit checked above.
  EXPECT_TRUE(line.ends_with("A…")) << line.substr(line.size() - 10);
}

TEST_F(AppCommands, PlatformCommandsGoThroughTheShell) {
  EXPECT_EQ(*call("open_external", {{"url", std::string("mailto:a@example.com")}}), OJson(nullptr));
  EXPECT_EQ(shell_->opened, std::vector<std::string>{"mailto:a@example.com"});

  auto refused = call("open_external", {{"url", std::string("file:///etc/passwd")}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, kExternalUrlRefused);
  // Still one entry: the refused address never got as far as the shell.
  EXPECT_EQ(shell_->opened.size(), 1u);

  EXPECT_EQ(*call("autostart_enabled"), OJson(false));
  EXPECT_EQ(*call("set_autostart", {{"on", true}}), OJson(nullptr));
  EXPECT_EQ(*call("autostart_enabled"), OJson(true));

  EXPECT_EQ(*call("notify", {{"title", std::string("New mail")}, {"body", std::string("b")}}),
            OJson(nullptr));
  // From here the shell reports an error, and its text must reach the caller unchanged.
  shell_->fail_notify = true;
  auto failed = call("notify", {{"title", std::string("t")}, {"body", std::string("b")}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "notification error: no service");
}

TEST_F(AppCommands, WithoutDesktopServicesPlatformCommandsFailClearly) {
  // Takes away the App's pointer only; the command has to notice the missing shell and answer with
  // an error rather than use it.
  app_.shell.reset();
  auto r = call("autostart_enabled");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Other);
}

}  // namespace
}  // namespace qd
