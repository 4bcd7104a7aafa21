// Mail another client moved or deleted, in the real program against Dovecot: archiving such a
// message says it is no longer on the server and takes its row away, the next synchronisation
// takes the rows of the others and the lists agree with the server; a back end killed during a
// bulk Delete of 500 leaves a store that agrees with the server after the program's first
// synchronisation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "store/setup_store.hpp"
#include "store/sqlite.hpp"
#include "support/e2e_mailbox.hpp"
#include "support/read_file.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

const std::string kGone =
    "no longer in Inbox on the server \xE2\x80\x94 it was moved or deleted elsewhere";

class RemovedElsewhereFlow : public MailboxFlow {
 protected:
  bool toast_says(const std::string& text) {
    return WebDriver::wait_for([&] {
      for (const auto& t : wd_->find_all("[data-kind=err]"))
        if (wd_->text(t).find(text) != std::string::npos) return true;
      return false;
    });
  }
};

TEST_F(RemovedElsewhereFlow, MailMovedOrDeletedOnAPhoneLeavesAndActionsOnItSaySo) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "archive_message");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  setup.inbox = {message("Alder invoice", "Ann Berg <ann@example.com>", 8),
                 message("Birch order", "Bo Dahl <bo@example.com>", 9),
                 message("Cedar samples", "Cy Eng <cy@example.com>", 10),
                 message("Dogwood lunch", "Di Falk <di@example.com>", 11)};
  setup.sync = true;
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  // Dark, in the smallest window: the answer is the longest text the toast shows here.
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Dogwood lunch").empty()) << log();
  shot("1-inbox");
  // The read-ahead has Birch's body: opened after the phone took it, the row still shows it
  // (one whose body was never read says at once that it left, with nothing to archive).
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return store_count("SELECT COUNT(*) FROM messages WHERE subject='Birch order' AND "
                       "(body_text IS NOT NULL OR body_html IS NOT NULL)") == 1;
  })) << log();

  // On a phone: Birch filed in Archive, Cedar deleted for good.
  ASSERT_EQ(
      dv->doveadm({"move", "-u", user_.address, "Archive", "mailbox", "INBOX", "subject", "Birch"}),
      0);
  ASSERT_EQ(dv->doveadm({"expunge", "-u", user_.address, "mailbox", "INBOX", "subject", "Cedar"}),
            0);

  // Archived here before any synchronisation: the answer says where it went, the row goes,
  // and the server is left as the phone left it.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", "Birch order")));
  auto archive = wd_->wait_element("button[title=Archive]");
  ASSERT_FALSE(archive.empty()) << log();
  ASSERT_TRUE(wd_->click(archive));
  EXPECT_TRUE(toast_says(kGone)) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] { return rows_showing("Birch order") == 0; })) << log();
  EXPECT_EQ(dv->fetch(user_, "hdr.subject", "Archive").find("Birch order") != std::string::npos,
            true);
  EXPECT_EQ(wd_->find_all("[data-kind=ok]").size(), 0u);  // never "Archived"
  shot("2-archive-on-a-stale-row");

  // The next synchronisation takes Cedar's row too: the list and the store hold what the
  // server holds.
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(WebDriver::wait_for([&] { return rows_showing("Cedar samples") == 0; })) << log();
  EXPECT_EQ(rows_showing("Alder invoice"), 1u);
  EXPECT_EQ(rows_showing("Dogwood lunch"), 1u);
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"),
            server_count(*dv, "INBOX"));
  EXPECT_EQ(server_count(*dv, "INBOX"), 2);
  shot("3-after-the-next-sync");
}

TEST_F(RemovedElsewhereFlow, KilledDuringABulkDeleteOf500TheStoreAgreesAfterOneSync) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "delete_bulk", "deep_sync");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  for (int i = 0; i < 500; ++i)
    setup.inbox.push_back(
        message("Prize draw " + std::to_string(i), "Promo <promo@example.net>", i % 24));
  setup.inbox.push_back(message("Alder invoice", "Ann Berg <ann@example.com>", 23));
  setup.inbox.push_back(message("Birch order", "Bo Dahl <bo@example.com>", 22));
  // The whole inbox stored, as a deep synchronisation leaves it.
  setup.then = {{{"id", 2}, {"cmd", "deep_sync"}, {"args", json::object()}}};
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  ASSERT_EQ(store_count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 502);

  // The back end deletes the 500 in one bulk command and is killed as soon as the server has
  // begun to take them, whatever the store did meanwhile.
  json refs = json::array();
  for (std::int64_t uid = 1; uid <= 500; ++uid)
    refs.push_back({{"account_id", answers_[1]["ok"]}, {"folder", "INBOX"}, {"uid", uid}});
  const auto in = tmp_.path() / "bulk.jsonl";
  std::ofstream(in) << json{{"id", 1}, {"cmd", "delete_bulk"}, {"args", {{"refs", refs}}}}.dump()
                    << "\n";
  const std::string cmd = "exec env APPDATA='" + appdata_.string() + "' '" + QD_BINARY_DIR +
                          "/qd-invoke' < '" + in.string() + "' > /dev/null";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const bool began = WebDriver::wait_for([&] { return server_count(*dv, "INBOX") < 502; });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(began) << "the server never took the delete";
  // Meanwhile a phone deletes what may be left of them, so that rows the server no longer
  // holds are certainly in the store at the start.
  ASSERT_EQ(dv->doveadm({"expunge", "-u", user_.address, "mailbox", "INBOX", "subject", "Prize"}),
            0);
  ASSERT_EQ(
      dv->doveadm({"move", "-u", user_.address, "Archive", "mailbox", "INBOX", "subject", "Birch"}),
      0);
  ASSERT_EQ(server_count(*dv, "INBOX"), 1);

  // Started: its first synchronisation of the inbox brings the store to the server's state.
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Alder invoice").empty()) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return store_count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'") ==
           server_count(*dv, "INBOX");
  })) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return rows_showing("Prize draw") == 0 && rows_showing("Birch order") == 0;
  })) << log();
  EXPECT_EQ(rows_showing("Alder invoice"), 1u);
  shot("1-after-the-kill-and-one-sync");
}

}  // namespace
}  // namespace qd::test
