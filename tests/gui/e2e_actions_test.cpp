// The reading pane's actions in the real program against Dovecot: Archive files the message
// in the server's Archive folder, Not spam brings a Junk message back to INBOX, and a snooze
// takes a message out of the inbox until it wakes.
#include <gtest/gtest.h>

#include "support/dovecot.hpp"
#include "support/e2e.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

std::string plain_message(const std::string& subject, const std::string& from) {
  std::string id = subject;
  for (char& c : id)
    if (c == ' ') c = '-';
  return "From: " + from + "\r\nTo: owner@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\nMessage-ID: <" + id +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "About " +
         subject + ".\r\n";
}

class ActionsFlow : public E2eFlow {
 protected:
  ::testing::AssertionResult add_account(Dovecot& dv) {
    auto answers =
        invoke({add_account_request("Owner", user_.address, user_.password, dv.host(), dv.port())});
    if (!answers[1].contains("ok")) return ::testing::AssertionFailure() << answers[1].dump();
    return ::testing::AssertionSuccess();
  }

  // Clicks the first element matching `css` whose text holds `needle`.
  ::testing::AssertionResult click(const std::string& css, const std::string& needle = "") {
    auto e = wd_->wait_element(css, needle);
    if (e.empty() || !wd_->click(e))
      return ::testing::AssertionFailure() << "no " << css << " " << needle << "\n" << log();
    return ::testing::AssertionSuccess();
  }

  // The reading pane shows the message with this subject.
  ::testing::AssertionResult opened(const std::string& subject) {
    if (!click("[data-row]", subject)) return ::testing::AssertionFailure() << "no row " << subject;
    if (wd_->wait_element("[data-testid=reading-pane] h2", subject).empty())
      return ::testing::AssertionFailure() << "pane did not show " << subject << "\n" << log();
    return ::testing::AssertionSuccess();
  }

  bool in_folder(Dovecot& dv, const std::string& folder, const std::string& subject) {
    return dv.fetch(user_, "hdr.subject", folder).find(subject) != std::string::npos;
  }

  bool row_gone(const std::string& subject) {
    return WebDriver::wait_for([&] {
      auto r = wd_->script(
          "return [...document.querySelectorAll('[data-row]')].some(r => "
          "r.textContent.includes(arguments[0]));",
          json::array({subject}));
      return r.ok() && r.value == false;
    });
  }

  MailUser user_;
};

TEST_F(ActionsFlow, ArchiveNotSpamAndSnoozeFromTheReadingPane) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "message_attachments", "archive_message", "sync_spam",
                      "move_to_inbox", "record_spam_feedback", "spam_feedback_count",
                      "spam_local_count", "snooze_message", "list_snoozed");
  QD_REQUIRE_DOVECOT(dv);
  user_ = dv->new_user();
  ASSERT_TRUE(
      dv->save(user_, "INBOX", plain_message("Quarterly figures", "Finance <fin@example.com>")));
  ASSERT_TRUE(dv->save(user_, "INBOX", plain_message("Lunch plans", "Bo Berg <bo@example.com>")));
  ASSERT_TRUE(
      dv->save(user_, "Junk", plain_message("Pallet offer", "Cy Supplier <cy@example.com>")));
  ASSERT_TRUE(add_account(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(click("[data-view=mail]"));

  // Archive: the message leaves the list and lands in the server's Archive folder.
  ASSERT_TRUE(opened("Quarterly figures"));
  shot("1-opened");
  ASSERT_TRUE(click("[data-testid=reading-pane] .actions button", "Archive"));
  EXPECT_FALSE(wd_->wait_element("[data-kind=ok]", "Archived ✓").empty()) << log();
  EXPECT_TRUE(row_gone("Quarterly figures")) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] { return in_folder(*dv, "Archive", "Quarterly figures"); }));
  EXPECT_FALSE(in_folder(*dv, "INBOX", "Quarterly figures"));
  shot("2-archived");

  // Not spam from the Spam view: back in INBOX on the server, gone from Spam here.
  ASSERT_TRUE(click("[data-view=spam]"));
  ASSERT_TRUE(opened("Pallet offer"));
  shot("3-spam-opened");
  ASSERT_TRUE(click("[data-testid=reading-pane] .actions button", "Not spam"));
  EXPECT_FALSE(wd_->wait_element("[data-kind=ok]", "will remember this isn't spam").empty())
      << log();
  EXPECT_TRUE(row_gone("Pallet offer")) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] { return in_folder(*dv, "INBOX", "Pallet offer"); }));
  EXPECT_FALSE(in_folder(*dv, "Junk", "Pallet offer"));
  auto learned = invoke({{{"id", 1}, {"cmd", "spam_feedback_count"}}});
  EXPECT_EQ(learned[1].value("ok", json()), 1) << learned[1].dump();
  shot("4-not-spam");

  // Snooze "Later today": out of the inbox, listed as snoozed about three hours ahead.
  ASSERT_TRUE(click("[data-view=mail]"));
  ASSERT_TRUE(opened("Lunch plans"));
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  ASSERT_TRUE(click("[data-testid=reading-pane] button[title=Snooze]"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=snooze-menu]", "Snooze until").empty()) << log();
  shot("5-snooze-menu");
  ASSERT_TRUE(click("[data-testid=snooze-menu] [data-preset='Later today']"));
  EXPECT_FALSE(wd_->wait_element("[data-kind=ok]", "Snoozed until").empty()) << log();
  EXPECT_TRUE(row_gone("Lunch plans")) << log();
  auto snoozed = invoke({{{"id", 1}, {"cmd", "list_snoozed"}}});
  ASSERT_TRUE(snoozed[1].contains("ok")) << snoozed[1].dump();
  ASSERT_EQ(snoozed[1]["ok"].size(), 1u) << snoozed[1].dump();
  EXPECT_EQ(snoozed[1]["ok"][0].value("subject", ""), "Lunch plans");
  const auto until = snoozed[1]["ok"][0].value("until_ts", std::int64_t{0});
  EXPECT_GE(until, before + 3 * 3600 - 1);
  EXPECT_LT(until, before + 3 * 3600 + 120);
  shot("6-snoozed");

  // The automation screen lists it under Snoozed mail. Its way in is the assistant page's
  // "Filters & rules" link.
  ASSERT_TRUE(click("[data-view=tolvin]"));
  auto rules = wd_->wait_element("button", "Filters & rules");
  ASSERT_FALSE(rules.empty()) << log();
  ASSERT_TRUE(wd_->click(rules));
  ASSERT_TRUE(click("[role=tab]", "Snoozed"));
  EXPECT_FALSE(wd_->wait_element("[data-snoozed]", "Lunch plans").empty()) << log();
  shot("7-automation-snoozed");
}

}  // namespace
}  // namespace qd::test
