// Snoozed mail waking in the real program against Dovecot: a snooze that is due is woken by
// the background worker, another by "Wake now" on the automation screen; both were read when
// snoozed, and both come back unread on the mail server as well as on the screen, so the next
// synchronisation leaves them unread.
#include <gtest/gtest.h>

#include <ctime>

#include "store/setup_store.hpp"
#include "store/sqlite.hpp"
#include "support/e2e_mailbox.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

class SnoozeWakeFlow : public MailboxFlow {
 protected:
  bool seen_on_server(Dovecot& dv, std::uint32_t uid) {
    return dv.fetch(user_, "flags", "INBOX", "uid " + std::to_string(uid)).find("\\Seen") !=
           std::string::npos;
  }

  // The store's `seen` of the INBOX message with this subject, snoozed or not; none when it
  // has no row.
  std::optional<bool> stored_seen(const std::string& subject) {
    auto c = sql::Connection::open((appdata_ / "com.quordesk.app" / kStoreFileName).string());
    if (!c) return std::nullopt;
    auto seen = (*c)->query_scalar<std::int64_t>(
        "SELECT seen FROM messages WHERE folder='INBOX' AND subject=?1", {subject});
    if (!seen) return std::nullopt;
    return *seen != 0;
  }

  json snooze(std::int64_t uid, std::int64_t until) {
    return {{"id", 1},
            {"cmd", "snooze_message"},
            {"args",
             {{"accountId", 1},
              {"folder", "INBOX"},
              {"uid", uid},
              {"messageId", nullptr},
              {"untilTs", until}}}};
  }
};

TEST_F(SnoozeWakeFlow, WokenMailIsUnreadOnTheServerAndStaysUnreadAfterTheNextSync) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "snooze_message", "list_snoozed", "unsnooze_message");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  setup.inbox = {message("Quarterly figures", "Finance <fin@example.com>", 8),
                 message("Lunch plans", "Bo Berg <bo@example.com>", 9)};
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  // Read everywhere before they were snoozed.
  ASSERT_EQ(dv->doveadm({"flags", "add", "-u", user_.address, "\\Seen", "mailbox", "INBOX", "all"}),
            0);
  const std::int64_t tomorrow = static_cast<std::int64_t>(std::time(nullptr)) + 86400;
  auto set = invoke(
      {{{"id", 2}, {"cmd", "sync_account"}, {"args", {{"accountId", 1}, {"folder", "INBOX"}}}},
       snooze(2, tomorrow)});
  ASSERT_TRUE(set[2].contains("ok") && set[1].contains("ok")) << set[2].dump() << set[1].dump();
  ASSERT_EQ(stored_seen("Lunch plans"), true);
  env_["QD_WORKER_PERIOD_MS"] = "300";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Quarterly figures").empty()) << log();
  EXPECT_FALSE(shown_unread("Lunch plans").has_value());

  // Due now: the worker wakes it, unread on the server first.
  ASSERT_TRUE(invoke({snooze(1, 1)})[1].contains("ok"));
  ASSERT_TRUE(WebDriver::wait_for([&] { return !seen_on_server(*dv, 1); })) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] { return shown_unread("Quarterly figures") == true; }))
      << log();
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(seen_on_server(*dv, 1));
  EXPECT_EQ(stored_seen("Quarterly figures"), false);
  EXPECT_EQ(shown_unread("Quarterly figures"), true);
  shot("1-woken-by-the-worker");

  // Wake now on the automation screen.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Filters & rules")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=tab]", "Snoozed")));
  ASSERT_FALSE(wd_->wait_element("[data-snoozed]", "Lunch plans").empty()) << log();
  shot("2-snoozed-tab");
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-snoozed] button", "Wake now")));
  EXPECT_FALSE(wd_->wait_element("[data-testid=auto]", "Nothing snoozed").empty()) << log();
  EXPECT_FALSE(seen_on_server(*dv, 2));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(seen_on_server(*dv, 2));
  EXPECT_EQ(stored_seen("Lunch plans"), false);
  EXPECT_TRUE(WebDriver::wait_for([&] { return shown_unread("Lunch plans") == true; })) << log();
  shot("3-woken-now");
}

}  // namespace
}  // namespace qd::test
