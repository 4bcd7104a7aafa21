// Catch-up in the real program against Dovecot: a thread answered long enough ago that the
// other side owes a reply is listed, a recent one is not, and snoozing takes it off the list
// for good.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "support/dovecot.hpp"
#include "support/e2e.hpp"

namespace qd::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class OpportunitiesFlow : public E2eFlow {};

TEST_F(OpportunitiesFlow, CatchUpListsAThreadAnsweredTwentyDaysAgoAndSnoozeRemovesIt) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "list_followups",
                      "snooze_followup", "dismiss_followup", "get_setting", "set_setting");
  QD_REQUIRE_DOVECOT(dv);
  const MailUser user = dv->new_user(true);
  const std::int64_t now = std::time(nullptr);
  struct Thread {
    const char* subject;
    const char* from;
    int days_ago;
  };
  for (const Thread& t : {Thread{"Pallet quote", "Ann Berg <ann@berg.example>", 20},
                          Thread{"Label samples", "Bo Lind <bo@lind.example>", 3}})
    ASSERT_TRUE(dv->save(
        user, "INBOX",
        message_at(t.subject, t.from, now - t.days_ago * 86400, "Could you send the figures?")));
  // Both were answered from another client: the flag is all the program sees of it.
  ASSERT_EQ(
      dv->doveadm({"flags", "add", "-u", user.address, "\\Answered", "mailbox", "INBOX", "all"}),
      0);
  auto answers =
      invoke({add_account_request("Desk", user.address, user.password, dv->host(), dv->port())});
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1].dump();
  ASSERT_TRUE(launch());
  // Catch-up reads the store when it opens: the inbox is synchronised first.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Pallet quote").empty()) << log();

  // The screen loads on first use; a click that lands while the page is still starting is
  // given again.
  ASSERT_TRUE(WebDriver::wait_for([&] {
    auto item = wd_->wait_element("[data-view=opportunities]", "", 5s);
    return !item.empty() && wd_->click(item) &&
           !wd_->wait_element("[data-testid=opportunities] [data-tab=catchup]", "", 5s).empty();
  })) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=opportunities] [data-tab=catchup]")));
  const auto row = wd_->wait_element("[aria-label=Catch-up] [data-followup]", "Pallet quote", 60s);
  ASSERT_FALSE(row.empty()) << log();
  EXPECT_TRUE(
      wd_->wait_element("[aria-label=Catch-up] [data-followup]", "Label samples", 1s).empty());
  shot("1-catch-up");

  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-followup] .chip", "Snooze 14d")));
  ASSERT_TRUE(WebDriver::wait_for(
      [&] { return wd_->wait_element("[aria-label=Catch-up]", "", 0s).empty(); }));
  shot("2-snoozed");
  // Opened again, the list comes from the store: the snooze was kept.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=opportunities]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=opportunities] [data-tab=catchup]")));
  EXPECT_FALSE(wd_->wait_element("[data-testid=opportunities] .empty",
                                 "Nothing waiting on a reply right now")
                   .empty());
  EXPECT_TRUE(wd_->wait_element("[data-followup]", "", 1s).empty());
}

}  // namespace
}  // namespace qd::test
