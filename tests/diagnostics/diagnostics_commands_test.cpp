// save_diagnostics through the dispatcher: the file it writes, the counts it reads, and no
// secret stored through the commands ever in it.
#include <gtest/gtest.h>

#include "ipc/command_harness.hpp"
#include "lib/debug_log.hpp"
#include "platform/child_process.hpp"

namespace qd::diagnostics {
namespace {

using nlohmann::json;

TEST(SaveDiagnostics, CountsAndNoSecrets) {
  test::TempDir home;
  // Both variables point into the temporary home. The config folder is never created, so no
  // user-dirs.dirs can name another desktop and the Desktop folder made below is the one chosen.
  test::ScopedEnv h("HOME", home.path().c_str());
  test::ScopedEnv cfg("XDG_CONFIG_HOME", (home.path() / "config").c_str());
  std::filesystem::create_directories(home.path() / "Desktop");
  test::CommandHarness harness(make_memory_store());

  // Distinctive strings, so that a match in the report can only come from a leak and not from
  // ordinary report text.
  const std::string password = "pw-Vx81-account-secret";
  const std::string provider_key = "sk-provider-key-77aa";
  const std::string caldav_secret = "caldav-app-password-5c";
  harness.ok("add_account", {{"input",
                              {{"name", "Sales"},
                               {"email", "sales@example.com"},
                               {"imap_host", "imap.example.com"},
                               {"imap_port", 993},
                               {"smtp_host", "smtp.example.com"},
                               {"smtp_port", 587},
                               {"password", password}}}});
  harness.ok("ai_set_key", {{"provider", "openai"}, {"key", provider_key}});
  harness.ok("set_setting", {{"key", "caldav_password"}, {"value", caldav_secret}});
  // Puts an address into the log on purpose, so the report has something to redact.
  debug_log("imap: login as sales@example.com ok");

  const auto path = harness.ok("save_diagnostics").get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), home.path() / "Desktop");
  const std::string report = test::read_file(path);
  // One account was added and nothing was synced, hence 1 and 0.
  EXPECT_NE(report.find("inboxes      1\nmessages     0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("login as [email #1] ok"), std::string::npos) << report;
  // The address is searched for as well, since it sits both in the account and in the log line.
  for (const auto& secret :
       {password, provider_key, caldav_secret, std::string("sales@example.com")})
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace qd::diagnostics
