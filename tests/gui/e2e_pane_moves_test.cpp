// Only the user moves the reading pane, in the real program against Dovecot with a phone working
// on the same mailbox: a to-do the phone reads leaves the to-dos but stays open, and "#" deletes
// it and no other; a "delete this" on a message the phone expunged says it is gone and leaves
// nothing open, so a second one deletes nothing; and keyboard triage goes on from the row that
// followed the deleted one while new mail arrives at the top.
#include <gtest/gtest.h>

#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"
#include "support/provider_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

const std::string kPaneLeft = "This message was moved or deleted on another device";

class PaneMovesFlow : public MailboxFlow {
 protected:
  // The phone: doveadm on the same user, as another client changes the mailbox.
  int phone(Dovecot& dv, std::vector<std::string> words, const std::vector<std::string>& args) {
    words.insert(words.end(), {"-u", user_.address});
    words.insert(words.end(), args.begin(), args.end());
    return dv.doveadm(words);
  }

  std::string subjects_in(Dovecot& dv, const std::string& folder) {
    return dv.fetch(user_, "hdr.subject", folder);
  }

  std::int64_t server_count(Dovecot& dv, const std::string& folder) {
    std::string out;
    dv.doveadm({"-f", "flow", "mailbox", "status", "-u", user_.address, "messages", folder}, &out);
    const auto eq = out.find('=');
    return eq == std::string::npos ? -1 : std::stoll(out.substr(eq + 1));
  }

  bool in_folder(Dovecot& dv, const std::string& folder, const std::string& subject) {
    return subjects_in(dv, folder).find(subject) != std::string::npos;
  }

  std::size_t rows_showing(const std::string& subject) {
    std::size_t n = 0;
    for (const auto& r : wd_->find_all("[data-row]"))
      if (wd_->text(r).find(subject) != std::string::npos) ++n;
    return n;
  }

  std::string pane_title() {
    auto h = wd_->find("[data-testid=reading-pane] h2");
    return h.empty() ? "" : wd_->text(h);
  }

  bool pane_shows(const std::string& subject) {
    return !wd_->wait_element("[data-testid=reading-pane] h2", subject).empty();
  }

  // A one-key shortcut to the mail screen, with no field holding the focus.
  ::testing::AssertionResult key(const std::string& k) {
    if (!wd_->script("document.activeElement?.blur(); return true;").ok())
      return ::testing::AssertionFailure() << "no blur";
    if (!wd_->keys(k)) return ::testing::AssertionFailure() << "no key " << k;
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult bar_field_focused() {
    if (!WebDriver::wait_for([&] {
          auto f = wd_->script("return document.activeElement?.getAttribute('aria-label') ?? '';");
          return f.ok() && f.value == json("Message");
        }))
      return ::testing::AssertionFailure() << "the bar's field has no focus";
    return ::testing::AssertionSuccess();
  }
};

// The to-dos show four unread mails; the pane shows "Cedar samples". The phone reads it: at the
// next round it leaves the to-dos, and the pane used to show the first to-do, which "#" then
// sent to Trash. Now the pane keeps Cedar, "#" sends Cedar and nothing else to Trash, and the
// pane takes the to-do that followed it.
TEST_F(PaneMovesFlow, ATodoThePhoneReadsStaysOpenAndTheKeyDeletesOnlyIt) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "get_message", "delete_message");
  QD_REQUIRE_DOVECOT(dv);
  // The background synchronisation of the inbox, every half second.
  env_["QD_WORKER_PERIOD_MS"] = "500";
  MailboxSetup setup;
  setup.inbox = {message("Alder invoice", "Ann Berg <ann@example.com>", 8),
                 message("Birch order", "Bo Dahl <bo@example.com>", 9),
                 message("Cedar samples", "Cy Eng <cy@example.com>", 10),
                 message("Dogwood lunch", "Di Falk <di@example.com>", 11)};
  setup.sync = true;
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=todos]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", "Cedar samples"))) << log();
  ASSERT_TRUE(pane_shows("Cedar samples")) << log();
  shot("1-todo-open");

  // The phone reads it: the round takes it off the to-dos; the pane keeps it.
  ASSERT_EQ(phone(*dv, {"flags", "add"}, {"\\Seen", "mailbox", "INBOX", "subject", "Cedar"}), 0);
  ASSERT_TRUE(WebDriver::wait_for([&] { return rows_showing("Cedar samples") == 0; })) << log();
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return store_count("SELECT COUNT(*) FROM messages WHERE subject='Cedar samples' AND seen=1") ==
           1;
  })) << log();
  EXPECT_NE(pane_title().find("Cedar samples"), std::string::npos) << pane_title();
  EXPECT_EQ(rows_showing("Dogwood lunch"), 1u);
  shot("2-read-on-the-phone-still-open");

  // "#" deletes what the pane shows; the pane goes on to the to-do that followed it.
  ASSERT_TRUE(key("#"));
  ASSERT_TRUE(WebDriver::wait_for([&] { return in_folder(*dv, "Trash", "Cedar samples"); }))
      << log();
  EXPECT_TRUE(pane_shows("Birch order")) << log();
  shot("3-deleted-the-open-one");
  EXPECT_EQ(server_count(*dv, "Trash"), 1);
  const auto trash = subjects_in(*dv, "Trash");
  for (const char* other : {"Alder invoice", "Birch order", "Dogwood lunch"}) {
    EXPECT_EQ(trash.find(other), std::string::npos) << other << " went to Trash: " << trash;
    EXPECT_TRUE(in_folder(*dv, "INBOX", other)) << other;
  }
}

// The command bar is open over "Quarry invoice" when the phone expunges it and new mail
// arrives. "delete this" answers that the server no longer has it; the pane says the message
// left and shows no other, so a second "delete this" has nothing to act on. Trash gains
// nothing, and the inbox keeps the rest.
TEST_F(PaneMovesFlow, DeleteThisTwiceOnAMessageThePhoneExpungedDeletesNothing) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "delete_message", "ai_chat");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  const std::string chat = "127.0.0.1/api/chat";
  auto router = ProviderFake::chat_routes(R"({"action":"manage","op":"delete"})")[chat];
  router["body_has"] = "Decide the SINGLE best action";
  fake.set_routes({{chat, {router, ProviderFake::chat_routes("none")[chat]}}});
  env_["QD_CONNECT_TO"] = fake.connect_to_env();
  // No background round: the delete itself meets the expunged message on the server.
  env_["QD_WORKER_PERIOD_MS"] = "86400000";

  const std::string quarry = "Quarry invoice";
  MailboxSetup setup;
  setup.name = "Reader";
  setup.trust = {fake.ca_file()};
  setup.inbox = {message("Crate delivery", "Bo Lind <bo@example.com>", 8),
                 message(quarry, "Ann Berg <ann@example.com>", 9),
                 message("Dogwood lunch", "Di Falk <di@example.com>", 11)};
  setup.then = {setting_request(2, "ai_provider", "ollama")};
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", quarry))) << log();
  ASSERT_TRUE(pane_shows(quarry)) << log();
  ASSERT_TRUE(wd_->chord({"\uE009", "k"}));
  ASSERT_FALSE(wd_->wait_element("[data-testid=command-bar] textarea").empty()) << log();

  // On the phone: the invoice deleted for good, and new mail in.
  ASSERT_EQ(phone(*dv, {"expunge"}, {"mailbox", "INBOX", "subject", "Quarry"}), 0);
  ASSERT_TRUE(
      dv->save(user_, "INBOX", message("ANEW-502 order", "Ines Aal <ines@example.com>", 23)));

  ASSERT_TRUE(bar_field_focused());
  ASSERT_TRUE(wd_->keys("delete this\uE007"));
  ASSERT_FALSE(
      wd_->wait_element("[data-turn=assistant] p", "no longer in Inbox on the server").empty())
      << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=pane-left]", kPaneLeft).empty()) << log();
  shot("1-gone-answered");

  ASSERT_TRUE(bar_field_focused());
  ASSERT_TRUE(wd_->keys("delete this\uE007"));
  ASSERT_FALSE(
      wd_->wait_element("[data-turn=assistant] p", "moved or deleted on another device").empty())
      << log();
  shot("2-nothing-to-delete");
  EXPECT_EQ(pane_title(), kPaneLeft);

  EXPECT_EQ(server_count(*dv, "Trash"), 0) << subjects_in(*dv, "Trash");
  for (const char* kept : {"Crate delivery", "Dogwood lunch", "ANEW-502 order"})
    EXPECT_TRUE(in_folder(*dv, "INBOX", kept)) << kept;
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM messages WHERE subject='Quarry invoice'"), 0);
}

// Triage from the keyboard in the inbox: "#" on "Cedar samples" opens "Birch order", the row
// that followed it. New mail arrives at the top meanwhile; "j" goes on to "Alder invoice", and
// "#" there, on the last row, opens the one before it. Trash holds exactly the two the user
// deleted, never the new mail nor the newest row.
TEST_F(PaneMovesFlow, KeyboardTriageGoesOnFromTheRowThatFollowed) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "delete_message");
  QD_REQUIRE_DOVECOT(dv);
  env_["QD_WORKER_PERIOD_MS"] = "500";
  MailboxSetup setup;
  setup.inbox = {message("Alder invoice", "Ann Berg <ann@example.com>", 8),
                 message("Birch order", "Bo Dahl <bo@example.com>", 9),
                 message("Cedar samples", "Cy Eng <cy@example.com>", 10),
                 message("Dogwood lunch", "Di Falk <di@example.com>", 11),
                 message("Elm quote", "Ed Gren <ed@example.com>", 12)};
  setup.sync = true;
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", "Cedar samples"))) << log();
  ASSERT_TRUE(pane_shows("Cedar samples")) << log();

  ASSERT_TRUE(key("#"));
  ASSERT_TRUE(WebDriver::wait_for([&] { return in_folder(*dv, "Trash", "Cedar samples"); }))
      << log();
  ASSERT_TRUE(pane_shows("Birch order")) << log();
  shot("1-deleted-went-on");

  // New mail at the top, listed by the round; the pane stays where the user left it.
  ASSERT_TRUE(
      dv->save(user_, "INBOX", message("ANEW-502 order", "Ines Aal <ines@example.com>", 23)));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "ANEW-502 order").empty()) << log();
  EXPECT_NE(pane_title().find("Birch order"), std::string::npos) << pane_title();

  ASSERT_TRUE(key("j"));
  ASSERT_TRUE(pane_shows("Alder invoice")) << log();
  ASSERT_TRUE(key("#"));
  ASSERT_TRUE(WebDriver::wait_for([&] { return in_folder(*dv, "Trash", "Alder invoice"); }))
      << log();
  EXPECT_TRUE(pane_shows("Birch order")) << log();
  shot("2-last-row-deleted");

  EXPECT_EQ(server_count(*dv, "Trash"), 2);
  const auto trash = subjects_in(*dv, "Trash");
  for (const char* kept : {"ANEW-502 order", "Elm quote", "Dogwood lunch", "Birch order"}) {
    EXPECT_EQ(trash.find(kept), std::string::npos) << kept << " went to Trash: " << trash;
    EXPECT_TRUE(in_folder(*dv, "INBOX", kept)) << kept;
  }
}

}  // namespace
}  // namespace qd::test
