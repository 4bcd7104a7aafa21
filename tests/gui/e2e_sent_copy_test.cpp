// The Sent copy in the real program when the IMAP server is down as the mail goes out: a
// message sent from compose and one sent by the outbox both reach the recipient, the Sent view
// shows them meanwhile, the program is killed and started again, and once the server is back
// its Sent folder holds exactly one copy of each and the Sent view shows each once. And the
// folder the server marks Sent is the one, whatever is listed before it. A copy opened right
// after sending shows its Cc and Bcc, and Reply all addresses its To and Cc.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "mail/imap/imap_client.hpp"
#include "store/setup_store.hpp"
#include "store/sqlite.hpp"
#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"
#include "support/read_file.hpp"
#include "support/run_task.hpp"
#include "support/smtp_server.hpp"

namespace qd::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class SentCopyFlow : public MailboxFlow {
 protected:
  std::int64_t waiting() const { return store_count("SELECT COUNT(*) FROM sent_copies"); }

  // How many messages with this subject the server's Sent folder holds.
  std::size_t on_server(Dovecot& dv, const std::string& subject) const {
    const std::string out = dv.fetch(user_, "hdr.subject", "Sent");
    std::size_t n = 0;
    for (std::size_t at = out.find(subject); at != std::string::npos;
         at = out.find(subject, at + 1))
      ++n;
    return n;
  }

  // The Sent view, opened afresh: it lists the store, synchronises Sent and lists again.
  ::testing::AssertionResult open_sent() {
    auto inbox = wd_->wait_element("[data-view=mail]");
    auto sent = wd_->wait_element("[data-view=sent]");
    if (inbox.empty() || sent.empty() || !wd_->click(inbox) || !wd_->click(sent))
      return ::testing::AssertionFailure() << "no Sent view\n" << log();
    return ::testing::AssertionSuccess();
  }
};

TEST_F(SentCopyFlow, CopiesTheServerCouldNotTakeReachSentOnceAfterAKillAndARestart) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "send_message",
                      "schedule_message", "list_messages", "sync_sent");
  QD_REQUIRE_DOVECOT(dv);
  std::string why;
  auto own = Dovecot::another(*dv, &why);
  if (!own) QD_MISSING_TOOL("a second Dovecot: " << why);
  MailboxSetup setup;
  setup.name = "Desk";
  setup.smtp = true;
  setup.inbox = {message("Crate question", "Ann Buyer <ann@example.com>", 9)};
  ASSERT_TRUE(seed_mailbox(*own, setup));
  env_["QD_WORKER_PERIOD_MS"] = "300";
  ASSERT_TRUE(launch());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Crate question").empty()) << log();

  own->stop();
  // Sent from compose, after the undo window.
  ASSERT_TRUE(wd_->click(wd_->wait_element("button.compose", "Compose")));
  auto to = wd_->wait_element("[role=dialog] [data-field=to] input");
  ASSERT_TRUE(!to.empty() && wd_->send_keys(to, std::string("bob@example.com") + kEnter));
  ASSERT_TRUE(
      wd_->send_keys(wd_->find("[role=dialog] input[aria-label=Subject]"), "Crate sizes for May"));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=dialog] button", "Send")));
  ASSERT_TRUE(WebDriver::wait_for([&] { return smtp_->spool().size() >= 1; })) << log();
  // Sent by the outbox: a row due now, as a scheduled send is when its time comes.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto scheduled = invoke({{{"id", 1},
                            {"cmd", "schedule_message"},
                            {"args",
                             {{"input",
                               {{"account_id", answers_[1]["ok"]},
                                {"to", "carol@example.com"},
                                {"subject", "Pallet schedule"},
                                {"body", "Tuesday at nine."}}},
                              {"sendAt", now}}}}});
  ASSERT_TRUE(scheduled[1].contains("ok")) << scheduled[1].dump();
  ASSERT_TRUE(WebDriver::wait_for([&] { return smtp_->spool().size() >= 2; })) << log();

  // Both copies wait in the store, and the Sent view shows both meanwhile.
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return waiting() == 2 && store_count(
                                 "SELECT COUNT(*) FROM messages WHERE folder='SENT' AND "
                                 "uid < 0") == 2;
  })) << log();
  ASSERT_TRUE(open_sent());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Crate sizes for May").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Pallet schedule").empty()) << log();
  shot("1-waiting");

  // Killed while the copies wait, started again with the server still down: they still wait.
  const auto pid = program_pid();
  ASSERT_TRUE(pid) << "no program process";
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  wd_.reset();
  ASSERT_TRUE(WebDriver::wait_for([&] { return !program_pid(); })) << "the program lives on";
  ASSERT_TRUE(launch());
  EXPECT_EQ(waiting(), 2);
  ASSERT_TRUE(open_sent());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Crate sizes for May").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Pallet schedule").empty()) << log();
  shot("2-after-the-kill");

  // The server comes back: the worker files each copy once.
  ASSERT_TRUE(own->start_again(&why)) << why;
  ASSERT_TRUE(WebDriver::wait_for([&] { return waiting() == 0; })) << log();
  EXPECT_EQ(on_server(*own, "Crate sizes for May"), 1u);
  EXPECT_EQ(on_server(*own, "Pallet schedule"), 1u);

  // The Sent view synchronises: the server's copies take the stand-ins' places, each shown once.
  ASSERT_TRUE(open_sent());
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return store_count("SELECT COUNT(*) FROM messages WHERE folder='SENT' AND uid < 0") == 0 &&
           store_count("SELECT COUNT(*) FROM messages WHERE folder='SENT'") == 2;
  })) << log();
  ASSERT_TRUE(open_sent());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Crate sizes for May").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Pallet schedule").empty()) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return rows_showing("Crate sizes for May") == 1 && rows_showing("Pallet schedule") == 1;
  })) << log();
  EXPECT_EQ(on_server(*own, "Crate sizes for May"), 1u);
  EXPECT_EQ(on_server(*own, "Pallet schedule"), 1u);
  shot("3-filed");
}

// A server whose \Sent folder has no English word, listed after a folder of old sent mail
// ("Archive/Sent 2025") or one named "Sentry": a reply's copy goes to the marked folder, read,
// and only that folder is the Sent view and "Sent" in the tree.
TEST_F(SentCopyFlow, TheFolderMarkedSentTakesTheCopyWhateverIsListedBeforeIt) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "send_message", "list_messages",
                      "get_message", "sync_sent", "folder_counts");
  QD_REQUIRE_DOVECOT(dv);
  std::string why;
  auto own = Dovecot::another(*dv,
                              {{"Archive/Sent 2025", ""},
                               {"Gesendete Elemente", "\\Sent"},
                               {"Entwürfe", "\\Drafts"},
                               {"Papierkorb", "\\Trash"},
                               {"Junk", "\\Junk"},
                               {"Sentry", ""}},
                              &why);
  if (!own) QD_MISSING_TOOL("a Dovecot of its own: " << why);
  MailboxSetup setup;
  setup.name = "Desk";
  setup.smtp = true;
  setup.inbox = {message("Crate question", "Ann Buyer <ann@example.com>", 9)};
  ASSERT_TRUE(seed_mailbox(*own, setup));
  ASSERT_TRUE(own->save(user_, "Archive/Sent 2025",
                        message("Quote of last spring", "Desk <" + user_.address + ">", 8)));
  // A folder named like Sent comes before the marked one in the listing. Dovecot lists
  // folders it has just made in their configured order and later ones from its list index,
  // newest first: one of the two named like Sent is first either way.
  std::string listing;
  {
    imap::ConnectParams p{own->host(), own->port(), user_.address, user_.password, {}};
    auto c = run_task(imap::Client::connect(p));
    ASSERT_TRUE(c.ok()) << c.error().text;
    auto folders = run_task((*c)->list_folders());
    ASSERT_TRUE(folders.ok()) << folders.error().text;
    for (const auto& f : *folders) listing += f.name + "\n";
    run_task((*c)->logout());
  }
  ASSERT_LT(std::min(listing.find("Archive/Sent 2025"), listing.find("Sentry")),
            listing.find("Gesendete Elemente"))
      << listing;
  ASSERT_GT(std::max(listing.find("Archive/Sent 2025"), listing.find("Sentry")),
            listing.find("Gesendete Elemente"))
      << listing;
  ASSERT_TRUE(launch());

  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", "Crate question"))) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=reading-pane] button[title=Reply]")));
  ASSERT_FALSE(wd_->wait_element("[role=dialog][aria-label=Reply]").empty()) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=dialog] button", "Send")));
  ASSERT_TRUE(WebDriver::wait_for([&] { return smtp_->spool().size() >= 1; })) << log();

  // The copy lands in the marked folder, read, and nowhere else.
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return own->fetch(user_, "hdr.subject", "Gesendete Elemente").find("Re: Crate question") !=
           std::string::npos;
  })) << log();
  EXPECT_NE(own->fetch(user_, "flags", "Gesendete Elemente").find("\\Seen"), std::string::npos);
  for (const char* other : {"Archive/Sent 2025", "Sentry"})
    EXPECT_EQ(own->fetch(user_, "hdr.subject", other).find("Crate question"), std::string::npos)
        << other;
  EXPECT_EQ(waiting(), 0);

  // The Sent view lists the reply, not the old folder's mail.
  ASSERT_TRUE(open_sent());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Re: Crate question").empty()) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return store_count("SELECT COUNT(*) FROM messages WHERE folder='SENT' AND uid > 0") == 1;
  })) << log();
  EXPECT_EQ(rows_showing("Quote of last spring"), 0u);
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM messages WHERE folder='SENT' AND subject = "
                        "'Quote of last spring'"),
            0);
  shot("1-sent-view");

  // The tree: one "Sent", the old folder under its own name.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-tree]")));
  ASSERT_FALSE(
      wd_->wait_element("[data-folders] [data-folder='Archive/Sent 2025']", "Archive/Sent 2025")
          .empty())
      << log();
  std::size_t sent_entries = 0;
  for (const auto& f : wd_->find_all("[data-folders] .folder .name"))
    if (wd_->text(f) == "Sent") ++sent_entries;
  EXPECT_EQ(sent_entries, 1u);
  EXPECT_NE(wd_->text(wd_->find("[data-folders] [data-folder='Gesendete Elemente']")).find("Sent"),
            std::string::npos);
  EXPECT_NE(wd_->text(wd_->find("[data-folders] [data-folder=Sentry]")).find("Sentry"),
            std::string::npos);
  shot("2-folder-tree");
}

// Sent with Cc and Bcc and opened in Sent as soon as its copy's body is stored: the pane shows
// the Cc and the Bcc, and Reply all's compose has the To and the Cc.
TEST_F(SentCopyFlow, OpenedRightAfterSendingTheCopyShowsItsCcAndReplyAllKeepsIt) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "send_message", "list_messages",
                      "get_message", "sync_sent");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  setup.name = "Desk";
  setup.smtp = true;
  setup.inbox = {message("Crate question", "Ann Buyer <ann@example.com>", 9)};
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Crate question").empty()) << log();

  const std::string subject = "Pallet sizes for March";
  ASSERT_TRUE(wd_->click(wd_->wait_element("button.compose", "Compose")));
  auto to = wd_->wait_element("[role=dialog] [data-field=to] input");
  ASSERT_TRUE(!to.empty() && wd_->send_keys(to, std::string("marta@example.com") + kEnter));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=dialog] button.mini-btn", "Cc")));
  auto cc = wd_->wait_element("[role=dialog] [data-field=cc] input");
  ASSERT_TRUE(!cc.empty() && wd_->send_keys(cc, std::string("pieter@example.com") + kEnter));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=dialog] button.mini-btn", "Bcc")));
  auto bcc = wd_->wait_element("[role=dialog] [data-field=bcc] input");
  ASSERT_TRUE(!bcc.empty() && wd_->send_keys(bcc, std::string("ahmed@example.com") + kEnter));
  ASSERT_TRUE(wd_->send_keys(wd_->find("[role=dialog] input[aria-label=Subject]"), subject));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=dialog] button", "Send")));
  ASSERT_TRUE(WebDriver::wait_for([&] { return smtp_->spool().size() >= 1; })) << log();
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return dv->fetch(user_, "hdr.subject", "Sent").find(subject) != std::string::npos;
  })) << log();

  // Sent: the server's copy is listed, and its body (with the recipients) read ahead.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=sent]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", subject).empty()) << log();
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return store_count(
               "SELECT COUNT(*) FROM messages WHERE folder='SENT' AND cc LIKE '%pieter%' AND "
               "(body_text IS NOT NULL OR body_html IS NOT NULL)") == 1;
  })) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", subject)));
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", subject).empty()) << log();
  EXPECT_FALSE(wd_->wait_element("[data-testid=reading-pane] p", "Cc pieter@example.com").empty())
      << log();
  EXPECT_FALSE(wd_->wait_element("[data-testid=reading-pane] p", "Bcc ahmed@example.com").empty())
      << log();
  shot("1-sent-copy-with-cc");

  ASSERT_TRUE(
      wd_->click(wd_->wait_element("[data-testid=reading-pane] button[title='Reply all']")));
  ASSERT_FALSE(
      wd_->wait_element("[role=dialog] [data-field=to] .chip", "marta@example.com").empty())
      << log();
  EXPECT_FALSE(
      wd_->wait_element("[role=dialog] [data-field=cc] .chip", "pieter@example.com").empty())
      << log();
  EXPECT_EQ(wd_->find_all("[role=dialog] [data-field=to] .chip").size(), 1u);
  shot("2-reply-all");
}

}  // namespace
}  // namespace qd::test
