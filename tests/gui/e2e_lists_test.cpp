// The mail lists in the real program against Dovecot and the keyring: an inbox added from the
// welcome page (a wrong password first, which leaves nothing behind), read, star and delete
// reaching the server, a folder opened from the sidebar's tree, the mail keys on screens
// without a list, a rule added on the automation screen and a snoozed message woken early.
#include <gtest/gtest.h>

#include <ctime>

#include "store/setup_store.hpp"
#include "store/sqlite.hpp"
#include "support/dovecot.hpp"
#include "support/e2e.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

class ListsFlow : public E2eFlow {
 protected:
  // The folders the store keeps the message with this subject under, in order.
  std::string stored_rows(const std::string& subject) {
    auto c = sql::Connection::open((appdata_ / "com.quordesk.app" / kStoreFileName).string());
    if (!c) return "store not readable";
    auto folders = (*c)->query_scalar<std::string>(
        "SELECT COALESCE(group_concat(folder, ','), '') FROM (SELECT folder FROM messages "
        "WHERE subject=?1 ORDER BY folder)",
        {subject});
    return folders ? *folders : "store not readable";
  }

  // A fresh Dovecot user with three messages in INBOX and one in a folder "Projects".
  ::testing::AssertionResult seed(Dovecot& dv) {
    user_ = dv.new_user();
    for (const auto& [subject, hour] : std::vector<std::pair<std::string, int>>{
             {"Quarterly numbers", 8}, {"Lunch on Friday", 9}, {"Old newsletter", 10}}) {
      if (!dv.save(user_, "INBOX", message(subject, "Ann Berg <ann@example.com>", hour)))
        return ::testing::AssertionFailure() << "seeding " << subject;
    }
    if (dv.doveadm({"mailbox", "create", "-u", user_.address, "Projects"}) != 0)
      return ::testing::AssertionFailure() << "no Projects folder";
    if (!dv.save(user_, "Projects", message("Pelican plan", "Cy Dale <cy@example.com>", 7)))
      return ::testing::AssertionFailure() << "seeding Projects";
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult add_account(Dovecot& dv) {
    auto answers = invoke(
        {add_account_request("Reader", user_.address, user_.password, dv.host(), dv.port())});
    if (!answers[1].contains("ok")) return ::testing::AssertionFailure() << answers[1].dump();
    account_id_ = answers[1]["ok"].get<long long>();
    return ::testing::AssertionSuccess();
  }

  // Replaces a field's text the way a user types it.
  void fill(const std::string& field, const std::string& text) {
    auto e = wd_->wait_element("[data-field='" + field + "']");
    ASSERT_FALSE(e.empty()) << field;
    wd_->script("arguments[0].value = '';", element(e));
    ASSERT_TRUE(wd_->send_keys(e, text)) << field;
  }

  // The row showing `subject`, waited for.
  std::string row(const std::string& subject) { return wd_->wait_element("[data-row]", subject); }

  bool row_gone(const std::string& subject) {
    return WebDriver::wait_for([&] {
      for (const auto& r : wd_->find_all("[data-row]"))
        if (wd_->text(r).find(subject) != std::string::npos) return false;
      return true;
    });
  }

  // Opens the row's own context menu at the row and picks `item`.
  ::testing::AssertionResult context_menu(const std::string& subject, const std::string& item) {
    auto r = row(subject);
    if (r.empty()) return ::testing::AssertionFailure() << "no row " << subject << "\n" << log();
    auto opened = wd_->script(
        "const b = arguments[0].getBoundingClientRect();"
        "arguments[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: "
        "true, button: 2, clientX: b.left + 40, clientY: b.top + 10})); return "
        "document.querySelectorAll('[role=menu]').length;",
        element(r));
    if (!opened.ok()) return ::testing::AssertionFailure() << opened.error;
    auto entry = wd_->wait_element("[role=menu] [role=menuitem]", item);
    if (entry.empty() || !wd_->click(entry)) {
      auto menu = wd_->script(
          "const m = document.querySelector('[role=menu]'); return m ? m.outerHTML : 'no menu';");
      return ::testing::AssertionFailure()
             << "no menu entry " << item << ": " << opened.value.dump() << " " << menu.value.dump();
    }
    return ::testing::AssertionSuccess();
  }

  // A command through the page's own bridge; answers its result.
  WdAnswer bridge(const std::string& cmd, const json& args) {
    return wd_->async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__QUORDESK__.invoke(arguments[0], arguments[1]).then("
        "  (v) => done({ok: v}), (e) => done({err: String(e)}));",
        json::array({cmd, args}));
  }

  std::string flags(Dovecot& dv, const std::string& subject) {
    // Searched by its first word: the query is split at blanks.
    return dv.fetch(user_, "flags", "INBOX", "subject " + subject.substr(0, subject.find(' ')));
  }

  MailUser user_;
  long long account_id_ = 0;
};

TEST_F(ListsFlow, AnInboxAddedFromTheWelcomePageShowsItsMailAndAWrongPasswordLeavesNothing) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "test_account", "add_account", "sync_account",
                      "delete_account", "list_messages", "folder_counts");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seed(*dv));
  ASSERT_TRUE(launch());
  auto add = wd_->wait_element("[data-testid=welcome] button", "Add your inbox");
  ASSERT_FALSE(add.empty()) << log();
  shot("1-welcome");
  ASSERT_TRUE(wd_->click(add));
  ASSERT_FALSE(wd_->wait_element("[data-testid=add-inbox]", "Connect an inbox").empty());
  shot("2-dialog");

  // Servers first, under Advanced, so that leaving the address field starts no discovery.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=add-inbox] button", "Advanced")));
  fill("imap-host", dv->host());
  fill("imap-port", std::to_string(dv->port()));
  fill("smtp-host", "127.0.0.1");
  fill("smtp-port", "465");
  fill("email", user_.address);
  fill("password", "certainly-not-the-password");
  shot("3-advanced-filled");

  const std::string dialog = "[data-testid=add-inbox] button";
  ASSERT_TRUE(wd_->click(wd_->wait_element(dialog, "Test connection")));
  ASSERT_FALSE(wd_->wait_element("[data-testid=add-status]", "Connection failed:").empty())
      << log();
  shot("4-wrong-password-test");
  ASSERT_TRUE(wd_->click(wd_->wait_element(dialog, "Add inbox")));
  auto refused = wd_->wait_element("[data-testid=add-status]", "Couldn't");
  ASSERT_FALSE(refused.empty()) << log();
  shot("5-wrong-password-add");
  // Nothing was left behind: no account in the sidebar.
  EXPECT_TRUE(wd_->find_all("[data-account]").empty());

  fill("password", user_.password);
  ASSERT_TRUE(wd_->click(wd_->wait_element(dialog, "Test connection")));
  auto connected = wd_->wait_element("[data-testid=add-status]", "Connected — ");
  ASSERT_FALSE(connected.empty()) << log();
  EXPECT_NE(wd_->text(connected).find("folders found."), std::string::npos);
  shot("6-test-connected");
  // The success line shows for a moment before the dialog closes: a poll on a loaded machine
  // can miss it, so the page notes every status it shows.
  ASSERT_TRUE(wd_->script(R"(
    const seen = (window.qdStatuses = []);
    new MutationObserver(() => {
      const s = document.querySelector('[data-testid=add-status]');
      if (s) seen.push(s.textContent);
    }).observe(document.querySelector('[data-testid=add-inbox]'),
               {subtree: true, childList: true, characterData: true});)")
                  .ok());
  ASSERT_TRUE(wd_->click(wd_->wait_element(dialog, "Add inbox")));
  // The dialog closes by itself and the inbox shows the seeded mail.
  ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find("[data-testid=add-inbox]").empty(); }))
      << log();
  const auto seen = wd_->script("return window.qdStatuses.join('\\n');");
  ASSERT_TRUE(seen.ok()) << seen.error;
  EXPECT_NE(seen.value.get<std::string>().find("Connected ✓ — synced 3 messages."),
            std::string::npos)
      << seen.value.dump();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  for (const auto* s : {"Quarterly numbers", "Lunch on Friday", "Old newsletter"})
    EXPECT_FALSE(row(s).empty()) << s << "\n" << log();
  EXPECT_EQ(wd_->find_all("[data-account]").size(), 1u);
  shot("7-inbox");

  wd_->end_session();
  auto answers = invoke({{{"id", 1}, {"cmd", "list_accounts"}}});
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1].dump();
  ASSERT_EQ(answers[1]["ok"].size(), 1u) << answers[1].dump();
  EXPECT_EQ(answers[1]["ok"][0]["email"], user_.address);
}

TEST_F(ListsFlow, ReadStarAndDeleteReachTheServerAndAFolderOpensFromTheTree) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "mark_read", "set_flagged", "delete_message", "folder_counts", "sync_sent");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seed(*dv));
  ASSERT_TRUE(dv->save(user_, "Sent", message("Proposal sent", user_.address, 6)));
  ASSERT_TRUE(add_account(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(row("Old newsletter").empty()) << log();
  shot("1-inbox");

  ASSERT_TRUE(context_menu("Quarterly numbers", "Mark as read"));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return flags(*dv, "Quarterly numbers").find("\\Seen") != std::string::npos;
  })) << flags(*dv, "Quarterly numbers")
      << "\n"
      << log();

  ASSERT_TRUE(context_menu("Lunch on Friday", "Star"));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return flags(*dv, "Lunch on Friday").find("\\Flagged") != std::string::npos;
  })) << log();
  EXPECT_FALSE(wd_->wait_element("[data-row] .time", "★").empty());
  shot("2-read-and-starred");

  ASSERT_TRUE(context_menu("Old newsletter", "Delete"));
  EXPECT_TRUE(row_gone("Old newsletter"));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return dv->fetch(user_, "hdr.subject", "INBOX").find("Old newsletter") == std::string::npos;
  })) << log();
  EXPECT_NE(dv->fetch(user_, "hdr.subject", "Trash").find("Old newsletter"), std::string::npos);
  shot("3-deleted");

  // The account's folder tree, fetched on opening, and a folder opened from it.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-tree]")));
  auto projects = wd_->wait_element("[data-folders] [data-folder=Projects]", "Projects");
  ASSERT_FALSE(projects.empty()) << log();
  EXPECT_NE(wd_->find("[data-folders] [data-folder=INBOX]"), "");
  shot("4-folder-tree");
  ASSERT_TRUE(wd_->click(projects));
  EXPECT_FALSE(row("Pelican plan").empty()) << log();
  EXPECT_FALSE(wd_->wait_element(".strip", "1 message in Reader · Projects").empty());
  EXPECT_FALSE(wd_->wait_element("[data-testid=mail-list] h2", "Projects").empty());
  EXPECT_TRUE(row_gone("Lunch on Friday"));
  shot("5-folder-open");

  // The server's Sent folder, opened from the tree, fills the rows the Sent view keeps: its
  // message is stored once, under SENT, and never a second time under the server's name.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-folders] [data-folder=Sent]", "Sent")));
  EXPECT_FALSE(row("Proposal sent").empty()) << log();
  EXPECT_EQ(wd_->find_all("[data-folders] .folder.active").size(), 1u);
  EXPECT_EQ(stored_rows("Proposal sent"), "SENT");
  shot("6-sent-from-the-tree");
}

// The one-key mail shortcuts on every screen without a mail list: the message selected in the
// inbox before is out of sight there, and star, read, reply and delete leave it as it is on
// the server. Back on the list the same keys act on it.
TEST_F(ListsFlow, MailKeysOnScreensWithoutAListLeaveTheMessageAlone) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "mark_read", "set_flagged", "delete_message");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seed(*dv));
  ASSERT_TRUE(add_account(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->set_window_size(1280, 800)) << wd_->last_error();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  const std::string subject = "Quarterly numbers";
  ASSERT_TRUE(wd_->click(row(subject))) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", subject).empty()) << log();
  const std::string before = flags(*dv, subject);
  ASSERT_NE(before.find("flags:"), std::string::npos) << before;
  shot("1-selected");

  const auto go = [&](const std::string& css, const std::string& link = "") {
    if (!wd_->click(wd_->wait_element(css))) return false;
    return link.empty() || wd_->click(wd_->wait_element("[data-link=" + link + "]"));
  };
  struct Screen {
    const char* view;
    const char* css;
    const char* link;
  };
  const Screen screens[] = {
      {"notes", "[data-view=tolvin]", "notes"},
      {"people", "[data-view=tolvin]", "people"},
      {"cal", "[data-view=cal]", ""},
      {"outreach", "[data-view=outreach]", ""},
      {"agents", "[data-view=agents]", ""},
      {"opportunities", "[data-view=opportunities]", ""},
      {"settings", "[data-testid=settings]", ""},
  };
  for (const auto& s : screens) {
    SCOPED_TRACE(s.view);
    ASSERT_TRUE(go(s.css, s.link)) << log();
    ASSERT_FALSE(wd_->wait_element(std::string("main[data-view=") + s.view + "]").empty());
    ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-row]").empty(); }));
    // Nothing holds the keyboard: the keys reach the page itself.
    ASSERT_TRUE(wd_->script("document.activeElement && document.activeElement.blur();").ok());
    for (const char* key : {"s", "u", "r", "#", "\uE017"}) ASSERT_TRUE(wd_->keys(key)) << key;
    EXPECT_TRUE(wd_->find_all("[role=dialog]").empty()) << "a window opened";
    shot(std::string("2-keys-on-") + s.view);
  }

  // Back on the list the star reaches the server: every key before it was sent already.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", subject).empty()) << log();
  ASSERT_TRUE(wd_->script("document.activeElement && document.activeElement.blur();").ok());
  ASSERT_TRUE(wd_->keys("s"));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return flags(*dv, subject).find("\\Flagged") != std::string::npos;
  })) << flags(*dv, subject);
  // Only the star: never read, deleted or moved, and no reply began.
  const std::string after = flags(*dv, subject);
  EXPECT_EQ(after.find("\\Seen"), std::string::npos) << after;
  EXPECT_EQ(after.find("\\Deleted"), std::string::npos) << after;
  EXPECT_EQ(dv->fetch(user_, "hdr.subject", "Trash").find(subject), std::string::npos);
  EXPECT_FALSE(row(subject).empty());
  EXPECT_TRUE(wd_->find_all("[role=dialog]").empty());
  ASSERT_TRUE(wd_->keys("r"));
  EXPECT_FALSE(wd_->wait_element("[role=dialog][aria-label=Reply]").empty()) << log();
  shot("3-keys-on-the-list");
}

TEST_F(ListsFlow, ARuleIsAddedAndASnoozedMessageIsWokenWithWakeNow) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_rules", "save_rule", "snooze_message", "list_snoozed",
                      "unsnooze_message");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seed(*dv));
  ASSERT_TRUE(add_account(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(row("Lunch on Friday").empty()) << log();

  // The automation screen, from the assistant page's links.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-link=rules]", "Filters & rules")));
  auto value = wd_->wait_element("[data-testid=auto] input[placeholder='text to match…']");
  ASSERT_FALSE(value.empty()) << log();
  ASSERT_TRUE(wd_->send_keys(value, "newsletter"));
  shot("1-rule-form");
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=auto] button", "Add rule")));
  EXPECT_FALSE(wd_->wait_element("[data-testid=auto]", "Your rules (1)").empty()) << log();
  EXPECT_FALSE(
      wd_->wait_element("[data-testid=auto]", "Sender contains “newsletter” → Mark read").empty());
  shot("2-rule-added");

  // Snoozed through the page's bridge: the list's context menu has no snooze entry.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(row("Lunch on Friday").empty());
  auto listed =
      bridge("list_messages", {{"folder", "INBOX"}, {"accountId", account_id_}, {"limit", 50}});
  ASSERT_TRUE(listed.ok() && listed.value.contains("ok")) << listed.value.dump();
  json lunch;
  for (const auto& m : listed.value["ok"])
    if (m["subject"] == "Lunch on Friday") lunch = m;
  ASSERT_TRUE(lunch.is_object()) << listed.value.dump();
  const long long tomorrow = static_cast<long long>(std::time(nullptr)) + 86400;
  auto snoozed = bridge("snooze_message", {{"accountId", account_id_},
                                           {"folder", lunch["folder"]},
                                           {"uid", lunch["uid"]},
                                           {"messageId", lunch["message_id"]},
                                           {"untilTs", tomorrow}});
  ASSERT_TRUE(snoozed.ok() && snoozed.value.contains("ok")) << snoozed.value.dump();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[title='Refresh all inboxes']")));
  EXPECT_TRUE(row_gone("Lunch on Friday")) << log();
  shot("3-snoozed");

  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-link=rules]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=auto] button", "Snoozed mail")));
  auto wake = wd_->wait_element("[data-testid=auto] button", "Wake now");
  ASSERT_FALSE(wake.empty()) << log();
  EXPECT_FALSE(wd_->wait_element("[data-testid=auto]", "Lunch on Friday").empty());
  shot("4-snoozed-tab");
  ASSERT_TRUE(wd_->click(wake));
  EXPECT_FALSE(wd_->wait_element("[data-testid=auto]", "Nothing snoozed").empty()) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  EXPECT_FALSE(row("Lunch on Friday").empty()) << log();
  shot("5-woken");

  wd_->end_session();
  auto answers = invoke({{{"id", 1}, {"cmd", "list_rules"}}});
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1].dump();
  ASSERT_EQ(answers[1]["ok"].size(), 1u);
  EXPECT_EQ(answers[1]["ok"][0]["match_value"], "newsletter");
  EXPECT_EQ(answers[1]["ok"][0]["action"], "read");
}

}  // namespace
}  // namespace qd::test
