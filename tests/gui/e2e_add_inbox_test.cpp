// The account setup dialog in the real program: an inbox whose first synchronisation fails
// leaves no account behind, and the dialog says why.
#include <gtest/gtest.h>

#include "support/e2e.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

TEST_F(E2eFlow, AnInboxThatCannotSynchroniseLeavesNoAccount) {
  QD_REQUIRE_COMMANDS("list_accounts", "add_account", "delete_account");
  ASSERT_TRUE(launch());
  auto add = wd_->wait_element("button", "Add your inbox");
  ASSERT_FALSE(add.empty()) << log();
  ASSERT_TRUE(wd_->click(add));
  ASSERT_FALSE(wd_->wait_element("[data-testid=add-inbox]").empty());
  // Servers first, under Advanced, so no discovery runs: a loopback port nobody listens on.
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Advanced")));
  auto set = [&](const std::string& field, const std::string& text) {
    auto e = wd_->wait_element("[data-field='" + field + "']");
    ASSERT_FALSE(e.empty()) << field;
    wd_->script("arguments[0].value = '';",
                json::array({{{"element-6066-11e4-a52e-4f735466cecf", e}}}));
    ASSERT_TRUE(wd_->send_keys(e, text)) << field;
  };
  set("imap-host", "127.0.0.1");
  set("imap-port", "1");
  set("smtp-host", "127.0.0.1");
  set("smtp-port", "1");
  set("email", "nobody@example.invalid");
  set("password", "not-a-real-password");
  shot("1-filled");
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=add-inbox] button", "Add inbox")));
  auto status = wd_->wait_element("[data-testid=add-status]", "Couldn't connect");
  ASSERT_FALSE(status.empty()) << log();
  EXPECT_NE(wd_->text(status).find("check your password"), std::string::npos);
  shot("2-failed");
  wd_->end_session();
  auto answers = invoke({{{"id", 1}, {"cmd", "list_accounts"}}});
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1].dump();
  EXPECT_EQ(answers[1]["ok"], json::array());
}

}  // namespace
}  // namespace qd::test
