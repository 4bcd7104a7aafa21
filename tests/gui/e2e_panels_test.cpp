// The settings, the assistant page and the compose window's assistant area in the real program,
// in its smallest window, against Dovecot: the name kept in the store once its field is left,
// each account's colour and the calendar login hint, the week's figures from the store, the
// page closing back to mail, and the assistant's words in a new message.
#include <gtest/gtest.h>

#include <ctime>

#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

class PanelsFlow : public MailboxFlow {
 protected:
  // Three messages of the last two days, synchronised before the start.
  ::testing::AssertionResult seeded(Dovecot& dv) {
    MailboxSetup m;
    const std::int64_t now = std::time(nullptr);
    for (int i = 0; i < 3; ++i)
      m.inbox.push_back(message_at("Crate order " + std::to_string(i + 1),
                                   "Ann Berg <ann@berg.example>", now - (i + 1) * 12 * 3600,
                                   "Could you confirm the crates?"));
    m.sync = true;
    m.then = {setting_request(2, "ai_provider", "ollama")};
    return seed_mailbox(dv, m);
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
  bool shows(const std::string& css, const std::string& text) {
    return !wd_->wait_element(css, text).empty();
  }
};

TEST_F(PanelsFlow, SettingsTheAssistantPageAndComposeShowTheirTextsInTheSmallestWindow) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_setting", "set_setting", "account_stats", "get_account",
                      "joplin_connected", "quor_status");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seeded(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_TRUE(shows("[data-row]", "Crate order 1")) << log();

  // General: the support half of Help & diagnostics.
  ASSERT_TRUE(click("[data-testid=settings]"));
  ASSERT_TRUE(shows("main", "The QuorDesk support team reads it and fixes what it shows."));
  ASSERT_TRUE(shows("main button", "Send to support"));
  EXPECT_FALSE(wd_->wait_element("[placeholder='Your email, so we can reply (optional)']").empty());
  EXPECT_FALSE(wd_->wait_element("[placeholder='What went wrong? (optional)']").empty());
  run("document.querySelectorAll('main, main .settings').forEach((e) => (e.scrollTop = 1e6));");
  shot("1-general");

  // Profile: the name is stored once the field is left; the page reads it back.
  ASSERT_TRUE(click("[role=tab]", "Profile"));
  auto name = wd_->wait_element("main input[placeholder='Your name']");
  ASSERT_FALSE(name.empty());
  ASSERT_TRUE(wd_->send_keys(name, "Maria Kostas"));
  ASSERT_TRUE(click("main h2", "Settings"));
  run("arguments[0].blur();", element(name));
  ASSERT_TRUE(shows("[title='Edit your name']", "Maria Kostas")) << log();
  ASSERT_TRUE(shows("main", "Until you do, the Agents and"));
  shot("2-profile");
  ASSERT_TRUE(click("[data-view=mail]"));
  ASSERT_TRUE(click("[data-testid=settings]"));
  ASSERT_TRUE(click("[role=tab]", "Profile"));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return run("const i = document.querySelector(\"main input[placeholder='Your name']\");"
               "return i ? i.value : '';") == json("Maria Kostas");
  }));

  // Accounts: the account's colour, and the calendar login hint in its form.
  ASSERT_TRUE(click("[role=tab]", "Accounts"));
  ASSERT_TRUE(shows(".acct", "Owner"));
  EXPECT_EQ(run("return getComputedStyle(document.querySelector('.acct .dot')).backgroundColor;"),
            json("rgb(43, 179, 163)"));
  ASSERT_TRUE(click(".acct button", "Edit"));
  ASSERT_TRUE(shows("main", "syncs by itself when QuorDesk starts, every 10 minutes")) << log();
  shot("3-accounts");

  // The assistant page: the week's figures from the store, and Close back to mail.
  ASSERT_TRUE(click("[data-view=tolvin]"));
  ASSERT_TRUE(shows("[data-testid=assistant-panel] .figures.small", "received / wk")) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return run("const d = [...document.querySelectorAll('.figures.small > div')]"
               ".find((e) => e.textContent.includes('received / wk'));"
               "return d ? d.querySelector('strong').textContent : '';") == json("3");
  }));
  ASSERT_TRUE(shows("[data-link=notes] strong", "Notes →"));
  shot("4-assistant");
  ASSERT_TRUE(click("[data-testid=assistant-panel] button[aria-label=Close]"));
  EXPECT_TRUE(WebDriver::wait_for(
      [&] { return run("return document.querySelector('main').dataset.view;") == json("mail"); }));

  // A new message: the assistant area in its words, Draft waiting for an instruction.
  ASSERT_TRUE(click("button.compose", "Compose"));
  ASSERT_TRUE(shows("[role=dialog]", "Ask QDesk to draft this")) << log();
  EXPECT_EQ(run("const b = [...document.querySelectorAll('[role=dialog] button')]"
                ".find((e) => e.textContent.trim() === 'Draft'); return !!b && b.disabled;"),
            json(true));
  EXPECT_FALSE(wd_->wait_element("[role=dialog] .attach button", "✦ Proofread").empty());
  shot("5-compose");
}

}  // namespace
}  // namespace qd::test
