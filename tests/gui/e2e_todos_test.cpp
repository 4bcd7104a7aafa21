// The to-dos screen in the real program against Dovecot: auto-triage folds the receipts and
// statements under the FYI header, "✓ Not a to-do" takes a message off the to-dos and leaves it
// unread in the inbox; the same screen dark, in the smallest window, from the keyboard; replies
// prepared through the providers' fake wait on their rows and open in the compose window, where a
// figure the model made up is shown for checking; a buyer's quote request keeps its price flag,
// and so does one whose classification fails.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"
#include "support/provider_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

class TodosFlow : public MailboxFlow {
 protected:
  // Two people's questions and two machine senders' mail, all unread in the inbox and synced,
  // then the set-up's own messages and requests.
  ::testing::AssertionResult seeded(Dovecot& dv, MailboxSetup setup = {}) {
    std::vector<std::string> inbox;
    for (const auto& [subject, from, hour] :
         {std::tuple{"Pallet prices", "Ann Berg <ann@example.com>", 9},
          std::tuple{"Your receipt from Shop", "Shop <receipts@shop.example>", 10},
          std::tuple{"Meeting Thursday", "Bo Lind <bo@example.com>", 11},
          std::tuple{"Monthly statement", "Bank <statements@bank.example>", 12}})
      inbox.push_back(message(subject, from, hour));
    setup.inbox.insert(setup.inbox.begin(), inbox.begin(), inbox.end());
    setup.sync = true;
    return seed_mailbox(dv, setup);
  }

  ::testing::AssertionResult click(const std::string& css, const std::string& needle = "") {
    auto e = wd_->wait_element(css, needle);
    if (e.empty() || !wd_->click(e))
      return ::testing::AssertionFailure() << "no " << css << " " << needle << "\n" << log();
    return ::testing::AssertionSuccess();
  }

  json run(const std::string& script, const json& args = json::array()) {
    auto a = wd_->script(script, args);
    EXPECT_TRUE(a.ok()) << a.error << " in " << script;
    return a.value;
  }

  // A command through the page's own bridge, as the page sends it.
  json bridge(const std::string& cmd, const json& args = json::object()) {
    auto a = wd_->async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__QUORDESK__.invoke(arguments[0], arguments[1]).then("
        "  (v) => done({ok: v}), (e) => done({err: String(e)}));",
        json::array({cmd, args}));
    EXPECT_TRUE(a.ok()) << a.error;
    return a.value;
  }

  // The subjects of the list's rows, top to bottom.
  json subjects() {
    return run(
        "return [...document.querySelectorAll('[data-row]')]"
        ".sort((a, b) => a.offsetTop - b.offsetTop)"
        ".map((r) => r.querySelector('.subject').textContent.trim());");
  }

  bool shows_row(const std::string& subject) {
    return run("return [...document.querySelectorAll('[data-row] .subject')]"
               ".some((s) => s.textContent.includes(arguments[0]));",
               json::array({subject})) == json(true);
  }

  // The stored price verdicts by subject, joined on the inbox's rows.
  std::map<std::string, std::string> verdicts() {
    const json inbox =
        bridge("list_messages", {{"folder", "INBOX"}, {"accountId", nullptr}, {"limit", 50}})["ok"];
    const json stored = bridge("list_email_verdicts")["ok"];
    std::map<std::string, std::string> out;
    for (const auto& v : stored)
      for (const auto& m : inbox)
        if (m.value("uid", -1) == v.value("uid", -2) &&
            m.value("folder", "") == v.value("folder", ""))
          out[m.value("subject", "")] = v.value("verdict", "");
    return out;
  }

  // What the fake was asked, a line a request.
  static std::string requests_seen(const ProviderFake& fake) {
    std::string out;
    for (const auto& r : fake.requests())
      out += r.value("path", "") + " " + ProviderFake::body_text(r).substr(0, 300) + "\n";
    return out;
  }

  // The text of the category chip on the row of `subject`, or "" without one.
  std::string chip(const std::string& subject) {
    return run("const r = [...document.querySelectorAll('[data-row]')]"
               ".find((r) => r.querySelector('.subject')?.textContent.includes(arguments[0]));"
               "return r?.querySelector('.chip')?.textContent.trim() ?? '';",
               json::array({subject}))
        .get<std::string>();
  }
};

TEST_F(TodosFlow, AutoTriageFoldsTheFyiAndNotATodoKeepsItUnreadInTheInbox) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "get_setting", "set_setting", "triage_todos", "hide_from_todo",
                      "list_todo_hidden", "get_message");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seeded(*dv));
  ASSERT_TRUE(launch());
  ASSERT_FALSE(wd_->wait_element("[data-testid=mail-list] .strip", "4 to-dos").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Pallet prices").empty()) << log();
  shot("1-todos");

  // Auto-triage: the people's questions first, the machine senders' mail folded below.
  ASSERT_TRUE(click("[data-testid=auto-triage]", "Auto-triage"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=auto-triage]", "Auto-triage on").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=fyi-header]", "✦ 2 FYI you can skip ▸").empty())
      << log();
  ASSERT_TRUE(WebDriver::wait_for([&] { return subjects().size() == 2; })) << subjects();
  EXPECT_EQ(subjects(), json::array({"Meeting Thursday", "Pallet prices"}));
  EXPECT_EQ(bridge("get_setting", {{"key", "triage_enabled"}}), json({{"ok", "1"}}));
  shot("2-triaged");

  ASSERT_TRUE(click("[data-testid=fyi-header]"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=fyi-header]", "▾").empty());
  ASSERT_TRUE(WebDriver::wait_for([&] { return subjects().size() == 4; })) << subjects();
  // The machine senders' mail carries its kind's mark.
  EXPECT_EQ(subjects(), json::array({"Meeting Thursday", "Pallet prices", "💳 Monthly statement",
                                     "🧾 Your receipt from Shop"}));
  shot("3-fyi-open");

  // Not a to-do: off the list with its toast, still unread in the inbox and on the server.
  ASSERT_TRUE(click("[data-row]", "Meeting Thursday"));
  ASSERT_TRUE(click("[data-testid=reading-pane] button", "✓ Not a to-do"));
  ASSERT_FALSE(
      wd_->wait_element("[role=status] .toast", "Off your to-dos — still unread in the inbox")
          .empty())
      << log();
  ASSERT_TRUE(WebDriver::wait_for([&] { return !shows_row("Meeting Thursday"); })) << subjects();
  ASSERT_FALSE(wd_->wait_element("[data-testid=mail-list] .strip", "3 to-dos").empty()) << log();
  shot("4-not-a-todo");

  ASSERT_TRUE(click("[data-view=mail]"));
  const auto row = wd_->wait_element("[data-row].unread", "Meeting Thursday");
  ASSERT_FALSE(row.empty()) << log();
  shot("5-still-unread-in-the-inbox");
  const json inbox =
      bridge("list_messages", {{"folder", "INBOX"}, {"accountId", nullptr}, {"limit", 50}});
  bool unseen = false;
  for (const auto& m : inbox["ok"])
    if (m.value("subject", "") == "Meeting Thursday") unseen = !m.value("seen", true);
  EXPECT_TRUE(unseen) << inbox.dump();
  EXPECT_EQ(bridge("list_todo_hidden")["ok"].size(), 1u);
}

TEST_F(TodosFlow, TheStripAndTheFyiGroupDarkInTheSmallestWindowFromTheKeyboard) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "get_setting", "set_setting", "triage_todos");
  QD_REQUIRE_DOVECOT(dv);
  MailboxSetup triage;
  triage.then = {setting_request(3, "triage_enabled", "1")};
  ASSERT_TRUE(seeded(*dv, triage));
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_FALSE(wd_->wait_element("[data-testid=fyi-header]", "2 FYI").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=auto-triage]", "Auto-triage on").empty());

  // Both buttons and the header inside the list pane.
  const json fit =
      run("const list = document.querySelector('[data-testid=mail-list]').getBoundingClientRect();"
          "return ['[data-testid=prepare-replies]', '[data-testid=auto-triage]',"
          " '[data-testid=fyi-header]'].every((s) => {"
          "  const r = document.querySelector(s).getBoundingClientRect();"
          "  return r.left >= list.left - 0.5 && r.right <= list.right + 0.5; });");
  EXPECT_EQ(fit, json(true));
  shot("1-dark-narrow");

  // From the keyboard: Tab from the triage switch reaches the header, Enter opens the group.
  run("document.querySelector('[data-testid=auto-triage]').focus();");
  ASSERT_TRUE(WebDriver::wait_for([&] {
    wd_->keys(kTab);
    return run("return document.activeElement?.dataset?.testid ?? '';") == json("fyi-header") ||
           run("return document.activeElement === document.body;") == json(true);
  }));
  ASSERT_EQ(run("return document.activeElement?.dataset?.testid ?? '';"), json("fyi-header"));
  ASSERT_TRUE(wd_->keys(kEnter));
  ASSERT_FALSE(wd_->wait_element("[data-testid=fyi-header]", "▾").empty());
  ASSERT_TRUE(WebDriver::wait_for([&] { return shows_row("Your receipt from Shop"); }));
  shot("2-fyi-open-by-keyboard");
}

TEST_F(TodosFlow, PreparedRepliesWaitOnTheirRowsAndOpenAsTheReply) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "get_setting", "set_setting", "get_message", "ai_chat",
                      "save_auto_draft", "list_auto_drafts", "list_signatures");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  // A price the model made up: found in no mail, memory or fact.
  const std::string draft =
      "Thanks Ann, the pallets are $1,300 and I will get back to you on Thursday.\n\nBest regards,";
  fake.set_routes(ProviderFake::chat_routes(draft));
  env_["QD_CONNECT_TO"] = fake.connect_to_env();
  // Ollama needs no key: the assistant is ready at once.
  MailboxSetup ollama;
  ollama.then = {setting_request(3, "ai_provider", "ollama")};
  ASSERT_TRUE(seeded(*dv, ollama));
  ASSERT_TRUE(launch());

  // The two people's questions are the candidates; the receipt and the statement are not.
  ASSERT_FALSE(wd_->wait_element("[data-testid=prepare-replies]", "✦ Prepare replies (2)").empty())
      << log();
  shot("1-before");
  ASSERT_TRUE(click("[data-testid=prepare-replies]"));
  ASSERT_FALSE(wd_->wait_element("[role=status] .toast",
                                 "QDesk prepared 2 replies — open a to-do to review.")
                   .empty())
      << log();
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return run("return document.querySelectorAll('[data-row] .ready').length;") == json(2);
  }));
  ASSERT_FALSE(wd_->wait_element("[data-testid=prepare-replies]", "✦ Prepare replies").empty());
  EXPECT_EQ(run("return document.querySelector('[data-testid=prepare-replies]').disabled;"),
            json(true));
  shot("2-reply-ready");

  // The model was given each message as the thread, and the drafts are in the store.
  bool saw_thread = false;
  for (const auto& r : fake.requests())
    if (ProviderFake::body_text(r).find("Subject: Pallet prices") != std::string::npos)
      saw_thread = true;
  EXPECT_TRUE(saw_thread);
  EXPECT_EQ(bridge("list_auto_drafts")["ok"].size(), 2u);

  ASSERT_TRUE(click("[data-row]", "Pallet prices"));
  ASSERT_TRUE(click("[data-testid=reading-pane] button", "✦ Review reply"));
  ASSERT_FALSE(wd_->wait_element("[role=dialog][aria-label=Reply]").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[role=dialog]", "I will get back to you on Thursday").empty())
      << log();
  EXPECT_EQ(run("return document.querySelector('[role=dialog] input[aria-label=Subject]').value;"),
            json("Re: Pallet prices"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=gate-check]", "⚠ Check before you send").empty())
      << log();
  EXPECT_FALSE(wd_->wait_element("[data-testid=gate-check]", "$1,300").empty());
  shot("3-review-reply");
}

TEST_F(TodosFlow, AQuoteRequestKeepsItsPriceFlagWhileItsClassificationFails) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "get_setting", "set_setting", "get_message", "ai_chat",
                      "save_email_class", "list_email_verdicts");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  // The classification by the message asked about: a buyer, a vendor, and an outage.
  const auto answer = [](const std::string& subject, json a) {
    a["body_has"] = "Subject: " + subject;
    return a;
  };
  const std::string chat = "127.0.0.1/api/chat";
  fake.set_routes({{chat,
                    {answer("Quote for 40 pallets", ProviderFake::chat_routes("buyer")[chat]),
                     answer("Price list for crates", ProviderFake::chat_routes("supplier")[chat]),
                     answer("Request for quotation", ProviderFake::failure_route("html_502")),
                     ProviderFake::chat_routes("none")[chat]}}});
  env_["QD_CONNECT_TO"] = fake.connect_to_env();
  MailboxSetup quotes;
  for (const auto& [subject, from, hour] :
       {std::tuple{"Quote for 40 pallets", "Cy Holm <cy@buyer.example>", 13},
        std::tuple{"Price list for crates", "Crate Co <sales@crates.example>", 14},
        std::tuple{"Request for quotation", "Di Nord <di@buyer.example>", 15}})
    quotes.inbox.push_back(message(subject, from, hour));
  quotes.then = {setting_request(3, "ai_provider", "ollama")};
  ASSERT_TRUE(seeded(*dv, quotes));
  ASSERT_TRUE(launch());
  ASSERT_FALSE(wd_->wait_element("[data-testid=mail-list] .strip", "7 to-dos").empty()) << log();

  // The buyer's and the vendor's verdicts are stored; the failed one leaves nothing behind.
  std::map<std::string, std::string> stored;
  ASSERT_TRUE(WebDriver::wait_for([&] {
    stored = verdicts();
    return stored.size() == 2;
  })) << bridge("list_email_verdicts").dump()
      << "\n"
      << requests_seen(fake) << log();
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"Quote for 40 pallets", "buyer"},
                                                        {"Price list for crates", "supplier"}}));
  bool saw_body = false;
  bool asked_about_failed = false;
  for (const auto& r : fake.requests()) {
    const auto body = ProviderFake::body_text(r);
    if (body.find("about PRICE by DIRECTION") == std::string::npos) continue;
    // The model is given the mail's own text, not only its subject line.
    if (body.find("Quote for 40 pallets — body.") != std::string::npos) saw_body = true;
    if (body.find("Subject: Request for quotation") != std::string::npos) asked_about_failed = true;
  }
  EXPECT_TRUE(saw_body);
  EXPECT_TRUE(asked_about_failed);

  // The buyer's enquiry is flagged, the vendor's offer is not, and the one the model could not
  // be asked about keeps its flag.
  ASSERT_TRUE(WebDriver::wait_for([&] { return chip("Price list for crates").empty(); }))
      << chip("Price list for crates");
  EXPECT_EQ(chip("Quote for 40 pallets"), "💰 Price request");
  EXPECT_EQ(chip("Request for quotation"), "💰 Price request");
  shot("1-price-flags");

  // Nothing is stored for it while the outage lasts.
  EXPECT_EQ(verdicts().count("Request for quotation"), 0u);
}

}  // namespace
}  // namespace qd::test
