// Quick restarts against a synced store: the program is closed and started again twenty
// times, each time until its first list rows are drawn.
#include <gtest/gtest.h>

#include "gui/mailbox_fixture.hpp"
#include "support/dovecot.hpp"
#include "support/e2e.hpp"

namespace qd::test {
namespace {

TEST_F(E2eFlow, RestartsTwentyTimesOnASyncedStore) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "get_message");
  QD_REQUIRE_DOVECOT(dv);
  const MailUser user = dv->new_user();
  ASSERT_TRUE(seed_fixture_mailbox(*dv, user, 120));
  auto added = invoke(
      {add_account_request("Owner", user.address, user.password, dv->host(), dv->port()),
       {{"id", 2}, {"cmd", "sync_account"}, {"args", {{"accountId", 1}, {"folder", "INBOX"}}}}});
  ASSERT_TRUE(added[1].contains("ok")) << added[1].dump();
  ASSERT_EQ(added[2].value("ok", nlohmann::json()), 120) << added[2].dump();

  int starts = 0;
  for (int run = 1; run <= 20; ++run) {
    SCOPED_TRACE("start " + std::to_string(run));
    ASSERT_TRUE(launch());
    ASSERT_FALSE(wd_->wait_element("[data-row]").empty()) << log();
    // Every start reached the window and its first load, and started the program once: a
    // start the harness gave up on and repeated is not one of the twenty.
    starts += count_of(session_log(), "=== run() start ===");
    if (run == 1 || run == 20) shot(std::to_string(run) + "-first-rows");
    wd_->end_session();
    wd_.reset();
  }
  EXPECT_EQ(starts, 20);
}

}  // namespace
}  // namespace qd::test
