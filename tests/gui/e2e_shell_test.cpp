// The shell in the real program, driven through WebKitWebDriver: the welcome page of a
// fresh data folder, accounts in their colours, the Updates card behind the settings button.
#include <gtest/gtest.h>

#include "support/e2e.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

// Builds one request for `invoke`. `id` is the key its answer is found under, so it must differ
// between requests of one call. The password is derived from the name: "Studio" gets
// "e2e-Studio-pw".
json add_account(int id, const std::string& name, const std::string& email) {
  return {{"id", id},
          {"cmd", "add_account"},
          {"args",
           {{"input",
             {{"name", name},
              {"email", email},
              {"imap_host", "127.0.0.1"},
              {"imap_port", 993},
              {"smtp_host", "127.0.0.1"},
              {"smtp_port", 465},
              {"password", "e2e-" + name + "-pw"}}}}}};
}

TEST_F(E2eFlow, FreshDataFolderShowsTheWelcomePage) {
  QD_REQUIRE_COMMANDS("client_log", "get_setting", "list_accounts");
  ASSERT_TRUE(launch());
  auto welcome = wd_->wait_element("[data-testid=welcome]", "Add your inbox");
  ASSERT_FALSE(welcome.empty()) << log();
  EXPECT_NE(wd_->text(welcome).find("Works with Gmail, Outlook, Yahoo, iCloud"), std::string::npos);
  // The start page's reads reached the back end through the bridge.
  EXPECT_TRUE(WebDriver::wait_for([&] {
    // Polled, because the line may reach the log after the page is drawn. The search text stops
    // before the attempt number, so a load that needed several attempts passes too.
    return session_log().find(" client: initialLoad ok on attempt ") != std::string::npos;
  })) << log();
  // The bundled face loaded under the page's policy.
  auto fonts = wd_->async_script(
      "const done = arguments[arguments.length - 1];"
      "document.fonts.ready.then(() => done(document.fonts.check('16px \"Hanken Grotesk\"')));");
  // A script that failed is reported here with its error; a font check that answered false fails
  // on the next line instead.
  EXPECT_TRUE(fonts.ok()) << fonts.error;
  EXPECT_EQ(fonts.value, json(true));
  shot("1-welcome");
  auto add = wd_->wait_element("button", "Add your inbox");
  ASSERT_TRUE(wd_->click(add));
  EXPECT_FALSE(wd_->wait_element("[data-testid=add-inbox]", "Connect an inbox").empty());
  shot("2-add-inbox");
}

TEST_F(E2eFlow, AccountsAddedWithQdInvokeShowInTheSidebarInTheirColours) {
  QD_REQUIRE_COMMANDS("client_log", "get_setting", "list_accounts", "add_account");
  // Both accounts are stored before the launch, so the first list the page reads already holds
  // them. Answers are looked up by request id, not by position from zero.
  auto answers = invoke({add_account(1, "Personal", "personal@example.com"),
                         add_account(2, "Studio", "studio@example.com")});
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1].dump();
  ASSERT_TRUE(answers[2].contains("ok")) << answers[2].dump();
  ASSERT_TRUE(launch());
  // The colours below are read once, without a retry, so both rows must be there first.
  ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-account]").size() == 2; }))
      << log();
  // A custom property keeps the blanks and letter case it was written with, hence the trim and
  // lower-casing: " #2BB3A3" would compare as "#2bb3a3".
  auto colours = wd_->script(
      "return [...document.querySelectorAll('[data-account]')]"
      ".map(e => getComputedStyle(e).getPropertyValue('--account-colour').trim().toLowerCase());");
  ASSERT_TRUE(colours.ok()) << colours.error;
  // The rows come in document order, so the right colours on swapped accounts fail as well.
  EXPECT_EQ(colours.value, json({"#2bb3a3", "#8aa00f"}));
  EXPECT_NE(wd_->text(wd_->find("[data-account='1']")).find("Personal"), std::string::npos);
  // `find` looks once; the absence means something only because the account rows are already
  // drawn.
  EXPECT_TRUE(wd_->find("[data-testid=welcome]").empty());
  shot("1-sidebar");
}

TEST_F(E2eFlow, TheSettingsButtonShowsTheUpdatesCard) {
  QD_REQUIRE_COMMANDS("client_log", "get_setting", "list_accounts", "app_version");
  ASSERT_TRUE(launch());
  auto settings = wd_->wait_element("[data-testid=settings]");
  ASSERT_FALSE(settings.empty()) << log();
  ASSERT_TRUE(wd_->click(settings));
  auto card = wd_->wait_element("section.card", "Updates");
  ASSERT_FALSE(card.empty());
  EXPECT_FALSE(wd_->wait_element("section.card", "Check for updates").empty());
  // The text ends at the blank after the name, so whatever follows it on the card is left open.
  EXPECT_FALSE(wd_->wait_element("section.card", "QuorDesk ").empty());
  shot("1-updates-card");
}

}  // namespace
}  // namespace qd::test
