// Mail changed on another device, in the real program against Dovecot: an open folder emptied,
// ticked rows and a search's hit expunged leave the lists, the bulk bar's count and the search's
// line at the next refresh, which synchronises the folder shown; mail read and starred on a
// phone reaches the list, the to-dos and every count with the background round, no refresh.
#include <gtest/gtest.h>

#include "support/e2e_mailbox.hpp"

namespace qd::test {
namespace {

class ChangedElsewhereFlow : public MailboxFlow {
 protected:
  std::string row_id(const std::string& subject) {
    auto row = wd_->wait_element("[data-row]", subject);
    if (row.empty()) return "";
    auto id = wd_->script("return arguments[0].dataset.row;", element(row));
    return id.ok() && id.value.is_string() ? id.value.get<std::string>() : "";
  }

  // The text of the first element matching `css`, empty when none.
  std::string text_of(const std::string& css) {
    auto e = wd_->find(css);
    return e.empty() ? "" : wd_->text(e);
  }

  bool shows(const std::string& css, const std::string& text) {
    return WebDriver::wait_for([&] { return text_of(css) == text; });
  }

  // A doveadm command (`words`, e.g. "flags add") on the user's mail, as another client.
  int phone(Dovecot& dv, std::vector<std::string> words, const std::vector<std::string>& args) {
    words.insert(words.end(), {"-u", user_.address});
    words.insert(words.end(), args.begin(), args.end());
    return dv.doveadm(words);
  }
};

TEST_F(ChangedElsewhereFlow, AFolderTickedRowsAndASearchFollowTheServerAtTheNextRefresh) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "folder_counts", "search_messages", "search_server");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  setup.inbox = {message("Pallet prices", "Ann Berg <ann@example.com>", 8),
                 message("Pallet labels", "Bo Dahl <bo@example.com>", 9),
                 message("Pallet dates", "Cy Eng <cy@example.com>", 10),
                 message("Cedar samples", "Di Falk <di@example.com>", 11),
                 message("Dogwood lunch", "Ed Gray <ed@example.com>", 12)};
  setup.sync = true;
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  for (const auto* s : {"Elm report", "Fir quote", "Gum order"})
    ASSERT_TRUE(dv->save(user_, "Archive", message(s, "Fay Hill <fay@example.com>", 7)));
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Dogwood lunch").empty()) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] {
    auto dark = wd_->script("return document.documentElement.classList.contains('dark');");
    return dark.ok() && dark.value == nlohmann::json(true);
  })) << "the dark desktop did not reach the page";

  // The Archive opened from the tree, then emptied on a phone.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-tree]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-folders] [data-folder=Archive]", "Archive")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Gum order").empty()) << log();
  shot("1-archive-open");
  ASSERT_EQ(phone(*dv, {"expunge"}, {"mailbox", "Archive", "all"}), 0);
  ASSERT_EQ(server_status(*dv, "messages", "Archive"), 0);

  // The refresh synchronises the folder shown: its rows go, the list, the pane and the tree
  // say it is empty, and the store holds what the server holds.
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-row]").empty(); })) << log();
  EXPECT_TRUE(shows("[data-testid=mail-list] .empty", "No messages in Archive.")) << log();
  // The pane showed the folder's first message: it says that message left, and shows no other.
  EXPECT_TRUE(shows("[data-testid=reading-pane] h2",
                    "This message was moved or deleted on another device"));
  EXPECT_TRUE(shows("[data-folders] [data-folder=Archive] .total", "0"));
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM messages WHERE folder='Archive'"), 0);
  shot("2-archive-emptied-elsewhere");

  // Two rows ticked in the inbox; one of them deleted on the phone.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  for (const auto* s : {"Cedar samples", "Dogwood lunch"}) {
    const auto id = row_id(s);
    ASSERT_FALSE(id.empty()) << s << "\n" << log();
    ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row='" + id + "'] button.check")));
  }
  ASSERT_FALSE(wd_->wait_element("[data-testid=bulk-bar]", "2 selected").empty()) << log();
  ASSERT_EQ(phone(*dv, {"expunge"}, {"mailbox", "INBOX", "subject", "Cedar"}), 0);
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(WebDriver::wait_for([&] { return rows_showing("Cedar samples") == 0; })) << log();
  EXPECT_FALSE(wd_->wait_element("[data-testid=bulk-bar]", "1 selected").empty()) << log();
  shot("3-a-ticked-row-gone");
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=bulk-bar] button", "Clear")));

  // A search over every mailbox; one of its hits deleted on the phone.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=search-toggle]")));
  auto box = wd_->wait_element("[data-testid=search] input[type=search]");
  ASSERT_FALSE(box.empty());
  ASSERT_TRUE(wd_->send_keys(box, "Pallet\xEE\x80\x87"));  // and Enter
  ASSERT_FALSE(
      wd_->wait_element("[data-testid=search-status]", "Found 3 matches across all mailboxes.")
          .empty())
      << log();
  EXPECT_EQ(wd_->find_all("[data-row]").size(), 3u);
  ASSERT_EQ(phone(*dv, {"expunge"}, {"mailbox", "INBOX", "subject", "Pallet dates"}), 0);
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-row]").size() == 2u; }))
      << log();
  EXPECT_EQ(rows_showing("Pallet dates"), 0u);
  EXPECT_TRUE(shows("[data-testid=search-status]", "Found 2 matches across all mailboxes."))
      << log();
  shot("4-a-search-hit-gone");
}

// Needs the background round to say which folders' rows changed when only flags did.
TEST_F(ChangedElsewhereFlow, MailReadAndStarredOnAPhoneReachesTheListsAndCountsWithTheRound) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "account_stats");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  const std::vector<std::string> subjects = {"Alder invoice", "Birch order", "Cedar samples",
                                             "Dogwood lunch", "Elm report",  "Fir quote"};
  for (std::size_t i = 0; i < subjects.size(); ++i)
    setup.inbox.push_back(message(subjects[i], "Ann Berg <ann@example.com>", 8 + int(i)));
  setup.sync = true;
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  env_["QD_WORKER_PERIOD_MS"] = "400";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=todos]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Fir quote").empty()) << log();
  ASSERT_TRUE(shows("[data-badge=todos]", "6"));
  ASSERT_TRUE(shows("[data-badge=mail]", "6"));
  shot("1-six-to-dos");

  // Read three on the phone, and star a fourth.
  for (const auto* s : {"Alder", "Birch", "Cedar"})
    ASSERT_EQ(phone(*dv, {"flags", "add"}, {"\\Seen", "mailbox", "INBOX", "subject", s}), 0);
  ASSERT_EQ(phone(*dv, {"flags", "add"}, {"\\Flagged", "mailbox", "INBOX", "subject", "Elm"}), 0);
  ASSERT_EQ(server_status(*dv, "unseen", "INBOX"), 3);

  EXPECT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-row]").size() == 3u; }))
      << log();
  EXPECT_EQ(
      rows_showing("Alder invoice") + rows_showing("Birch order") + rows_showing("Cedar samples"),
      0u);
  EXPECT_TRUE(shows("[data-badge=todos]", "3")) << log();
  EXPECT_TRUE(shows("[data-badge=mail]", "3")) << log();
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM messages WHERE folder='INBOX' AND seen=0"),
            server_status(*dv, "unseen", "INBOX"));
  shot("2-read-on-the-phone");

  // The inbox shows the three read and the star, as the server has them.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Alder invoice").empty());
  EXPECT_TRUE(WebDriver::wait_for([&] { return shown_unread("Alder invoice") == false; }));
  EXPECT_EQ(shown_unread("Dogwood lunch"), true);
  const auto elm = row_id("Elm report");
  ASSERT_FALSE(elm.empty());
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return text_of("[data-row='" + elm + "'] .time").rfind("\xE2\x98\x85", 0) == 0;
  })) << text_of("[data-row='" + elm + "'] .time");
  shot("3-the-inbox-as-the-server-has-it");
}

}  // namespace
}  // namespace qd::test
