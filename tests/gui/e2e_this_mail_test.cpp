// "This" mail in the real program: the keys and the command bar act on the message the reading
// pane shows, also after a reload of the lists left the selection on a message of another list,
// and with no message on screen the bar asks which one rather than acting on one unseen. With
// the server stopped the bar's answer is the server's refusal, and the list keeps the message.
// Only the user moves the pane on: when another device deletes the message shown, the pane says
// so, and the keys and the bar have no "this" until the user picks another. A to-do the phone
// reads leaves the to-dos but stays open, and "#" deletes it and no other; a "delete this" on a
// message the phone expunged says it is gone and leaves nothing open, so a second one deletes
// nothing; keyboard triage goes on from the row that followed the deleted one while new mail
// arrives at the top.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"
#include "support/provider_fake.hpp"

namespace qd::test {

namespace {

using nlohmann::json;

const std::string kPaneLeft = "This message was moved or deleted on another device";

class ThisMailFlow : public MailboxFlow {
 protected:
  // The router's answer choosing `op` on mail, for a request that holds `asked`.
  static json manage(const std::string& op,
                     const std::string& asked = "Decide the SINGLE best action") {
    auto route = ProviderFake::chat_routes(json{{"action", "manage"}, {"op", op}}.dump())[kChat];
    route["body_has"] = asked;
    return route;
  }

  // The command bar's model: Ollama on a fake whose chat answers with the first of `answers`
  // the request fits, and "none" to any other; the account "Reader" of `setup` trusts the fake
  // and has Ollama for its provider.
  ::testing::AssertionResult bar_model(MailboxSetup& setup, std::vector<json> answers) {
    fake_.emplace();
    if (!fake_->ok()) return ::testing::AssertionFailure() << "the provider fake did not start";
    answers.push_back(ProviderFake::chat_routes("none")[kChat]);
    fake_->set_routes({{kChat, answers}});
    env_["QD_CONNECT_TO"] = fake_->connect_to_env();
    setup.name = "Reader";
    setup.trust = {fake_->ca_file()};
    setup.then = {setting_request(2, "ai_provider", "ollama")};
    return ::testing::AssertionSuccess();
  }

  bool in_folder(Dovecot& dv, const std::string& folder, const std::string& subject) {
    return dv.fetch(user_, "hdr.subject", folder).find(subject) != std::string::npos;
  }

  // The command bar, opened with Ctrl+K, asked `text`; waits for the assistant's turn that
  // holds `answer`.
  ::testing::AssertionResult ask_bar(const std::string& text, const std::string& answer) {
    if (!wd_->chord({"\uE009", "k"})) return ::testing::AssertionFailure() << "no Ctrl+K";
    if (wd_->wait_element("[data-testid=command-bar] textarea").empty())
      return ::testing::AssertionFailure() << "the bar did not open\n" << log();
    if (!WebDriver::wait_for([&] {
          auto f = wd_->script("return document.activeElement?.getAttribute('aria-label') ?? '';");
          return f.ok() && f.value == json("Message");
        }))
      return ::testing::AssertionFailure() << "the bar's field has no focus";
    if (!wd_->keys(text + "\uE007")) return ::testing::AssertionFailure() << "typing failed";
    if (wd_->wait_element("[data-turn=assistant] p", answer).empty())
      return ::testing::AssertionFailure() << "no answer " << answer << "\n" << log();
    return ::testing::AssertionSuccess();
  }

  std::string pane_title() {
    auto h = wd_->find("[data-testid=reading-pane] h2");
    return h.empty() ? "" : wd_->text(h);
  }

  ::testing::AssertionResult close_bar() {
    if (!wd_->keys(kEscape)) return ::testing::AssertionFailure() << "no Escape";
    if (!WebDriver::wait_for([&] { return wd_->find("[data-testid=command-bar]").empty(); }))
      return ::testing::AssertionFailure() << "the bar stayed open";
    return ::testing::AssertionSuccess();
  }

  static constexpr const char* kChat = "127.0.0.1/api/chat";
  std::optional<ProviderFake> fake_;
};

// The newest inbox message is "Pallet labels for the January shipment"; the pane shows a
// newsletter of the Newsletters folder. A reload of the lists (Refresh) used to move the
// selection to the inbox's first message while the pane went on showing the newsletter:
// "archive this" then archived the pallet labels. Now the star key and the bar both act on the
// newsletter, the inbox keeps its mail, and on a screen without a message the bar asks.
TEST_F(ThisMailFlow, KeysAndTheCommandBarActOnTheMessageThePaneShows) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "folder_counts", "set_flagged", "archive_message", "ai_chat",
                      "list_todos");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  ASSERT_TRUE(bar_model(setup, {manage("archive")}));

  const std::string pallets = "Pallet labels for the January shipment";
  setup.inbox = {message("Crate delivery", "Bo Lind <bo@example.com>", 8),
                 message(pallets, "Ann Berg <ann@example.com>", 11)};
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", user_.address, "Newsletters"}), 0);
  ASSERT_TRUE(dv->save_all(user_, "Newsletters",
                           {message("Port weekly", "Port News <news@port.example>", 7),
                            message("Harbour newsletter", "Harbour <news@harbour.example>", 10)}));
  // Dark, in the smallest window: the bar over the pane at its narrowest.
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_FALSE(wd_->wait_element("[data-row]", pallets).empty()) << log();

  // The Newsletters folder from the account's tree: its newest message in the pane.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-tree]")));
  auto folder = wd_->wait_element("[data-folders] [data-folder=Newsletters]", "Newsletters");
  ASSERT_FALSE(folder.empty()) << log();
  ASSERT_TRUE(wd_->click(folder));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Harbour newsletter").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", "Harbour newsletter").empty())
      << log();
  shot("1-newsletter-shown");

  // A reload of every list; the pane goes on showing the newsletter.
  ASSERT_TRUE(refresh());
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", "Harbour newsletter").empty())
      << log();
  shot("2-after-the-reload");

  // The star key: the newsletter on the server, not the pallet labels.
  ASSERT_TRUE(wd_->script("document.activeElement?.blur(); return true;").ok());
  ASSERT_TRUE(wd_->keys("s"));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return dv->fetch(user_, "flags", "Newsletters", "subject Harbour").find("\\Flagged") !=
           std::string::npos;
  })) << log();
  EXPECT_EQ(dv->fetch(user_, "flags", "INBOX").find("\\Flagged"), std::string::npos);

  // "archive this": the newsletter goes to the server's Archive; the inbox keeps its mail.
  ASSERT_TRUE(ask_bar("archive this", "Archived “Harbour newsletter”.")) << log();
  shot("3-archived-the-shown-one");
  EXPECT_TRUE(WebDriver::wait_for([&] { return in_folder(*dv, "Archive", "Harbour newsletter"); }))
      << log();
  EXPECT_FALSE(in_folder(*dv, "Newsletters", "Harbour newsletter"));
  EXPECT_TRUE(in_folder(*dv, "INBOX", pallets));
  EXPECT_FALSE(in_folder(*dv, "Archive", pallets));
  ASSERT_TRUE(close_bar());
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", "Port weekly").empty()) << log();

  // Drafts shows no message: the bar asks which one and nothing moves.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=drafts]")));
  ASSERT_TRUE(wd_->find("[data-testid=reading-pane]").empty());
  ASSERT_TRUE(ask_bar("archive this", "Open an email first")) << log();
  shot("4-no-message-shown");
  EXPECT_TRUE(in_folder(*dv, "INBOX", pallets));
  EXPECT_TRUE(in_folder(*dv, "INBOX", "Crate delivery"));
  EXPECT_TRUE(in_folder(*dv, "Newsletters", "Port weekly"));
  EXPECT_FALSE(in_folder(*dv, "Archive", pallets));
}

// The account's server stops while "Sample invoice" is open. "star" through the bar answers
// the refusal with the account and the reason (never "Starred"), and the star stays off;
// "trash" answers the refusal too, and the row comes back, shown in the pane again, and stays
// through a reload of the lists. The server back, its inbox still holds the message, unflagged, and
// its Trash nothing.
TEST_F(ThisMailFlow, WithTheServerStoppedTheCommandBarSaysTheRefusalAndTheRowStays) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "set_flagged", "delete_message", "ai_chat");
  QD_REQUIRE_DOVECOT(dv);
  std::string why;
  auto own = Dovecot::another(*dv, &why);
  if (!own) QD_MISSING_TOOL("a second Dovecot: " << why);
  // The router's answer by what the user typed; a later question carries the earlier turns,
  // so the trash one is tried first.
  MailboxSetup setup;
  ASSERT_TRUE(
      bar_model(setup, {manage("delete", "trash it now"), manage("star", "give it a star")}));

  const std::string invoice = "Sample invoice";
  setup.inbox = {message("Crate delivery", "Bo Lind <bo@example.com>", 8),
                 message(invoice, "Ann Berg <ann@example.com>", 11)};
  ASSERT_TRUE(seed_mailbox(*own, setup));
  // Dark, in the smallest window: the refusal is the bar's longest answer.
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_FALSE(wd_->wait_element("[data-row]", invoice).empty()) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", invoice)));
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", invoice).empty()) << log();
  own->stop();

  const std::string refused = "— Couldn't reach Reader's mail server (";
  const auto bar_said = [&](const std::string& text) {
    auto r = wd_->script(
        "return [...document.querySelectorAll('[data-turn=assistant] p')].some(p => "
        "p.textContent.includes(arguments[0]));",
        json::array({text}));
    return r.ok() && r.value == json(true);
  };
  ASSERT_TRUE(ask_bar("give it a star, thanks", "Couldn't star that " + refused)) << log();
  shot("5-star-refused");
  EXPECT_FALSE(bar_said("Starred"));
  ASSERT_TRUE(close_bar());
  EXPECT_FALSE(wd_->wait_element("[data-testid=reading-pane] button[title=Star]").empty()) << log();

  ASSERT_TRUE(ask_bar("trash it now, thanks", "Couldn't delete that " + refused)) << log();
  EXPECT_FALSE(bar_said("to Trash"));
  ASSERT_TRUE(close_bar());
  // Back in the list and in the pane, and still there after the lists are read again.
  ASSERT_FALSE(wd_->wait_element("[data-row]", invoice).empty()) << log();
  EXPECT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", invoice).empty()) << log();
  ASSERT_TRUE(refresh());
  EXPECT_FALSE(wd_->wait_element("[data-row]", invoice).empty()) << log();
  shot("6-delete-refused-row-kept");

  ASSERT_TRUE(own->start_again(&why)) << why;
  const auto inbox = own->fetch(user_, "hdr.subject", "INBOX");
  EXPECT_NE(inbox.find(invoice), std::string::npos) << inbox;
  EXPECT_EQ(own->fetch(user_, "flags", "INBOX").find("\\Flagged"), std::string::npos);
  EXPECT_EQ(own->fetch(user_, "hdr.subject", "Trash").find(invoice), std::string::npos);
}

// The pane shows "Quarry invoice". On a phone it is deleted while "AIN-001 note" arrives; the
// program's next synchronisation takes it away. The pane says it left and never shows the
// newcomer; "delete this" in the command bar, open all along, answers that nothing is open;
// "#" and "s" act on nothing. The inbox on the server keeps both others, unflagged, and Trash
// stays empty. The user then picks the newcomer, and the keys act on it.
TEST_F(ThisMailFlow, WhenTheShownMessageLeavesByASyncNothingElseBecomesThis) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "set_flagged", "delete_message", "ai_chat");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  ASSERT_TRUE(bar_model(setup, {manage("delete")}));
  // The background synchronisation of the inbox, every half second.
  env_["QD_WORKER_PERIOD_MS"] = "500";

  const std::string quarry = "Quarry invoice";
  const std::string newcomer = "AIN-001 note";
  setup.inbox = {message("Crate delivery", "Bo Lind <bo@example.com>", 8),
                 message(quarry, "Ann Berg <ann@example.com>", 11)};
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  // Dark, in the smallest window: the notice in the pane at its narrowest.
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", quarry))) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", quarry).empty()) << log();

  // The bar open over the message.
  ASSERT_TRUE(wd_->chord({"\uE009", "k"}));
  ASSERT_FALSE(wd_->wait_element("[data-testid=command-bar] textarea").empty()) << log();

  // On a phone: the invoice deleted for good, and new mail in.
  ASSERT_EQ(dv->doveadm({"expunge", "-u", user_.address, "mailbox", "INBOX", "subject", "Quarry"}),
            0);
  ASSERT_TRUE(dv->save(user_, "INBOX", message(newcomer, "Ines Aal <ines@example.com>", 23)));

  // The next synchronisation: the newcomer is listed, the pane says its message left.
  ASSERT_FALSE(wd_->wait_element("[data-row]", newcomer).empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=pane-left]", kPaneLeft).empty()) << log();
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM messages WHERE subject = 'Quarry invoice'"), 0);
  EXPECT_EQ(pane_title(), kPaneLeft);
  shot("1-left-under-the-bar");

  // "delete this": no message is open, and nothing moves.
  ASSERT_TRUE(WebDriver::wait_for([&] {
    auto f = wd_->script("return document.activeElement?.getAttribute('aria-label') ?? '';");
    return f.ok() && f.value == json("Message");
  })) << "the bar's field has no focus";
  ASSERT_TRUE(wd_->keys("delete this\uE007"));
  ASSERT_FALSE(
      wd_->wait_element("[data-turn=assistant] p", "moved or deleted on another device").empty())
      << log();
  shot("2-the-bar-has-no-this");
  ASSERT_TRUE(close_bar());

  // The keys on "this": nothing to act on, and the pane still says so.
  ASSERT_TRUE(wd_->script("document.activeElement?.blur(); return true;").ok());
  ASSERT_TRUE(wd_->keys("#"));
  ASSERT_TRUE(wd_->keys("s"));
  ASSERT_TRUE(wd_->keys("e"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=pane-left]", kPaneLeft).empty()) << log();
  shot("3-keys-with-no-this");

  // The user picks the newcomer; a star on it, once the server has it, shows every key before
  // it was handled.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", newcomer)));
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", newcomer).empty()) << log();
  ASSERT_TRUE(wd_->script("document.activeElement?.blur(); return true;").ok());
  ASSERT_TRUE(wd_->keys("s"));
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return dv->fetch(user_, "flags", "INBOX", "subject AIN-001").find("\\Flagged") !=
           std::string::npos;
  })) << log();

  const auto inbox = dv->fetch(user_, "hdr.subject", "INBOX");
  EXPECT_NE(inbox.find(newcomer), std::string::npos) << inbox;
  EXPECT_NE(inbox.find("Crate delivery"), std::string::npos) << inbox;
  EXPECT_EQ(dv->fetch(user_, "flags", "INBOX", "subject Crate").find("\\Flagged"),
            std::string::npos);
  const auto trash = dv->fetch(user_, "hdr.subject", "Trash");
  EXPECT_EQ(trash.find(newcomer), std::string::npos) << trash;
  EXPECT_EQ(trash.find("Crate delivery"), std::string::npos) << trash;
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 2);
}

class PaneMovesFlow : public ThisMailFlow {
 protected:
  std::string subjects_in(Dovecot& dv, const std::string& folder) {
    return dv.fetch(user_, "hdr.subject", folder);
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

  // "#" on the message the pane shows, `subject`: waits until the server's Trash holds it.
  ::testing::AssertionResult delete_shown(Dovecot& dv, const std::string& subject) {
    if (auto k = key("#"); !k) return k;
    if (!WebDriver::wait_for([&] { return in_folder(dv, "Trash", subject); }))
      return ::testing::AssertionFailure() << subject << " never reached Trash\n" << log();
    return ::testing::AssertionSuccess();
  }

  // The server's Trash holds `trashed` messages and none of `kept`, which the inbox holds.
  void expect_trash_keeps(Dovecot& dv, std::int64_t trashed,
                          std::initializer_list<const char*> kept) {
    const auto trash = subjects_in(dv, "Trash");
    EXPECT_EQ(server_count(dv, "Trash"), trashed) << trash;
    for (const char* k : kept) {
      EXPECT_EQ(trash.find(k), std::string::npos) << k << " went to Trash: " << trash;
      EXPECT_TRUE(in_folder(dv, "INBOX", k)) << k;
    }
  }

  // The inbox of unread mail from "Alder invoice" (oldest) to "Dogwood lunch" and `more`, kept
  // by a round every half second; "Cedar samples" open in `view`.
  ::testing::AssertionResult cedar_open(Dovecot& dv, const std::string& view,
                                        std::vector<std::string> more = {}) {
    env_["QD_WORKER_PERIOD_MS"] = "500";
    MailboxSetup setup;
    setup.inbox = {message("Alder invoice", "Ann Berg <ann@example.com>", 8),
                   message("Birch order", "Bo Dahl <bo@example.com>", 9),
                   message("Cedar samples", "Cy Eng <cy@example.com>", 10),
                   message("Dogwood lunch", "Di Falk <di@example.com>", 11)};
    setup.inbox.insert(setup.inbox.end(), more.begin(), more.end());
    setup.sync = true;
    if (auto seeded = seed_mailbox(dv, setup); !seeded) return seeded;
    if (auto up = launch(); !up) return up;
    if (!wd_->click(wd_->wait_element("[data-view=" + view + "]")) ||
        !wd_->click(wd_->wait_element("[data-row]", "Cedar samples")) ||
        !pane_shows("Cedar samples"))
      return ::testing::AssertionFailure() << "Cedar did not open in " << view << "\n" << log();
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
  ASSERT_TRUE(cedar_open(*dv, "todos"));
  shot("1-todo-open");

  // The phone reads it: the round takes it off the to-dos; the pane keeps it.
  ASSERT_EQ(dv->doveadm({"flags", "add", "-u", user_.address, "\\Seen", "mailbox", "INBOX",
                         "subject", "Cedar"}),
            0);
  ASSERT_TRUE(WebDriver::wait_for([&] { return rows_showing("Cedar samples") == 0; })) << log();
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return store_count("SELECT COUNT(*) FROM messages WHERE subject='Cedar samples' AND seen=1") ==
           1;
  })) << log();
  EXPECT_NE(pane_title().find("Cedar samples"), std::string::npos) << pane_title();
  EXPECT_EQ(rows_showing("Dogwood lunch"), 1u);
  shot("2-read-on-the-phone-still-open");

  // "#" deletes what the pane shows; the pane goes on to the to-do that followed it.
  ASSERT_TRUE(delete_shown(*dv, "Cedar samples"));
  EXPECT_TRUE(pane_shows("Birch order")) << log();
  shot("3-deleted-the-open-one");
  expect_trash_keeps(*dv, 1, {"Alder invoice", "Birch order", "Dogwood lunch"});
}

// The command bar is open over "Quarry invoice" when the phone expunges it and new mail
// arrives. "delete this" answers that the server no longer has it; the pane says the message
// left and shows no other, so a second "delete this" has nothing to act on. Trash gains
// nothing, and the inbox keeps the rest.
TEST_F(PaneMovesFlow, DeleteThisTwiceOnAMessageThePhoneExpungedDeletesNothing) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "delete_message", "ai_chat");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup setup;
  ASSERT_TRUE(bar_model(setup, {manage("delete")}));
  // No background round: the delete itself meets the expunged message on the server.
  env_["QD_WORKER_PERIOD_MS"] = "86400000";

  const std::string quarry = "Quarry invoice";
  setup.inbox = {message("Crate delivery", "Bo Lind <bo@example.com>", 8),
                 message(quarry, "Ann Berg <ann@example.com>", 9),
                 message("Dogwood lunch", "Di Falk <di@example.com>", 11)};
  ASSERT_TRUE(seed_mailbox(*dv, setup));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", quarry))) << log();
  ASSERT_TRUE(pane_shows(quarry)) << log();
  ASSERT_TRUE(wd_->chord({"\uE009", "k"}));
  ASSERT_FALSE(wd_->wait_element("[data-testid=command-bar] textarea").empty()) << log();

  // On the phone: the invoice deleted for good, and new mail in.
  ASSERT_EQ(dv->doveadm({"expunge", "-u", user_.address, "mailbox", "INBOX", "subject", "Quarry"}),
            0);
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

  expect_trash_keeps(*dv, 0, {"Crate delivery", "Dogwood lunch", "ANEW-502 order"});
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
  ASSERT_TRUE(cedar_open(*dv, "mail", {message("Elm quote", "Ed Gren <ed@example.com>", 12)}));

  ASSERT_TRUE(delete_shown(*dv, "Cedar samples"));
  ASSERT_TRUE(pane_shows("Birch order")) << log();
  shot("1-deleted-went-on");

  // New mail at the top, listed by the round; the pane stays where the user left it.
  ASSERT_TRUE(
      dv->save(user_, "INBOX", message("ANEW-502 order", "Ines Aal <ines@example.com>", 23)));
  ASSERT_FALSE(wd_->wait_element("[data-row]", "ANEW-502 order").empty()) << log();
  EXPECT_NE(pane_title().find("Birch order"), std::string::npos) << pane_title();

  ASSERT_TRUE(key("j"));
  ASSERT_TRUE(pane_shows("Alder invoice")) << log();
  ASSERT_TRUE(delete_shown(*dv, "Alder invoice"));
  EXPECT_TRUE(pane_shows("Birch order")) << log();
  shot("2-last-row-deleted");

  expect_trash_keeps(*dv, 2, {"ANEW-502 order", "Elm quote", "Dogwood lunch", "Birch order"});
}

}  // namespace
}  // namespace qd::test
