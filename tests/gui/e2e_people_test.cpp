// The people screen in the real program against Dovecot: people drawn from the synced inbox,
// searched, one hidden and brought back with Undo, added to a list from the People tab, a
// pasted import and the list mailed with its members in Bcc; a relationship summary from the
// providers' fake whose "View their mail" searches the mail for them.
#include <gtest/gtest.h>

#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"
#include "support/provider_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

class PeopleFlow : public MailboxFlow {
 protected:
  ::testing::AssertionResult seed(Dovecot& dv, MailboxSetup m = {}) {
    m.name = "Reader";
    int hour = 7;
    for (const auto& [subject, from] : std::vector<std::pair<std::string, std::string>>{
             {"Quarterly numbers", "Ann Berg <ann@example.com>"},
             {"Price list", "Ann Berg <ann@example.com>"},
             {"Samples shipped", "Bo Chen <bo@example.com>"},
             {"Stand at the fair", "Cy Dale <cy@example.com>"}})
      m.inbox.push_back(message(subject, from, hour++));
    return seed_mailbox(dv, m);
  }

  std::string person(const std::string& email) {
    return wd_->wait_element("[data-person='" + email + "']");
  }
  bool gone(const std::string& css) {
    return WebDriver::wait_for([&] { return wd_->find_all(css).empty(); });
  }
  std::string button(const std::string& scope, const std::string& title) {
    return wd_->wait_element(scope + " button[title='" + title + "']");
  }
  bool type(const std::string& css, const std::string& text) {
    auto e = wd_->wait_element(css);
    if (e.empty()) return false;
    // Emptied as a user's select-all and delete does: the page hears it.
    wd_->script(
        "arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input', {bubbles: "
        "true}));",
        element(e));
    return text.empty() || wd_->send_keys(e, text);
  }
};

TEST_F(PeopleFlow, PeopleAreSearchedHiddenRestoredListedImportedAndMailed) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "people", "hide_person", "unhide_person", "list_lists", "create_list",
                      "list_members", "add_list_member");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seed(*dv));
  ASSERT_TRUE(launch());
  // People are drawn from synchronised mail: the last message listed first.
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Stand at the fair").empty()) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]"))) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-link=people]")));
  ASSERT_FALSE(person("ann@example.com").empty()) << log();
  EXPECT_NE(wd_->text(person("ann@example.com")).find("2 emails · last"), std::string::npos);
  shot("1-people");

  ASSERT_TRUE(type("[data-field=people-search]", "bo"));
  ASSERT_TRUE(gone("[data-person='ann@example.com']"));
  EXPECT_FALSE(person("bo@example.com").empty());
  shot("2-searched");
  ASSERT_TRUE(type("[data-field=people-search]", ""));
  ASSERT_FALSE(person("cy@example.com").empty());

  // Hidden at once, back after Undo.
  ASSERT_TRUE(
      wd_->click(button("[data-person='cy@example.com']", "Not a contact — remove from People")));
  ASSERT_TRUE(gone("[data-person='cy@example.com']"));
  // The toast lasts seconds: its Undo is pressed as soon as it is found, the picture after.
  EXPECT_FALSE(wd_->wait_element("[role=status]", "Removed Cy Dale from People").empty());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=status] button", "Undo")));
  ASSERT_FALSE(person("cy@example.com").empty()) << log();
  shot("3-restored");

  // A list made with the keyboard (Enter), then Ann added from the People tab.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=tab]", "Lists & groups")));
  ASSERT_TRUE(type("[data-field=new-list]", "Wholesale\uE007"));
  ASSERT_FALSE(wd_->wait_element("[data-list=Wholesale]").empty()) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=tab]", "People")));
  ASSERT_TRUE(wd_->click(button("[data-person='ann@example.com']", "Add to a list")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=menu] [role=menuitem]", "Wholesale")));
  EXPECT_FALSE(wd_->wait_element("body", "Added to list ✓").empty());
  shot("4-added");

  // A paste with a repeat and the address in capitals.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=tab]", "Lists & groups")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-list=Wholesale]")));
  ASSERT_FALSE(wd_->wait_element("[data-member='ann@example.com']").empty());
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Import many")));
  ASSERT_TRUE(
      type("[data-field=import]", "Bo Chen <BO@Example.com>, bo@example.com; cy@example.com"));
  shot("5-import");
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Import contacts")));
  EXPECT_FALSE(wd_->wait_element("body", "Imported 2 contacts ✓").empty());
  auto bo = wd_->wait_element("[data-member='bo@example.com']", "Bo Chen");
  ASSERT_FALSE(bo.empty());
  EXPECT_EQ(wd_->text(bo).find('<'), std::string::npos) << wd_->text(bo);
  ASSERT_FALSE(wd_->wait_element("[data-member='cy@example.com']").empty());
  EXPECT_FALSE(wd_->wait_element("[data-list=Wholesale]", "3 people").empty());
  shot("6-imported");

  // Pasted again bare, Ann keeps her saved name; a quoted name is read whole, commas and all;
  // a line without an address is counted.
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Import many")));
  // Set as a paste sets it: lines and all.
  auto pasted = wd_->script(
      "const t = document.querySelector('[data-field=import]'); t.value = arguments[0];"
      "t.dispatchEvent(new Event('input', {bubbles: true})); return t.value;",
      json::array({"ann@example.com\n\"Weiß, Jürgen\" <j.weiss@example.de>\nsee the list below"}));
  ASSERT_TRUE(pasted.ok()) << pasted.error;
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Import contacts")));
  EXPECT_FALSE(
      wd_->wait_element("body", "Imported 2 contacts ✓ · skipped 1 line with no email address")
          .empty());
  EXPECT_FALSE(wd_->wait_element("[data-member='j.weiss@example.de']", "Weiß, Jürgen").empty());
  EXPECT_FALSE(wd_->wait_element("[data-member='ann@example.com']", "Ann Berg").empty()) << log();
  shot("6b-imported-again");

  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Email this list")));
  auto bcc = wd_->wait_element("[role=dialog] [data-field=bcc]");
  ASSERT_FALSE(bcc.empty()) << log();
  const std::string to = wd_->text(wd_->wait_element("[role=dialog] [data-field=to]"));
  EXPECT_NE(to.find(user_.address), std::string::npos) << to;
  const std::string b = wd_->text(bcc);
  for (const char* a :
       {"ann@example.com", "bo@example.com", "cy@example.com", "j.weiss@example.de"})
    EXPECT_NE(b.find(a), std::string::npos) << a << " in " << b;
  shot("7-compose");
}

TEST_F(PeopleFlow, TheSummarysViewTheirMailSearchesTheirMail) {
  QD_REQUIRE_COMMANDS("people", "search_messages", "get_message", "ai_chat", "set_setting");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  fake.set_routes(ProviderFake::chat_routes("• Ann buys pallets and asked for the price list."));
  env_["QD_CONNECT_TO"] = fake.connect_to_env();
  MailboxSetup m;
  m.trust = {fake.ca_file()};
  m.then = {setting_request(2, "ai_provider", "ollama")};
  ASSERT_TRUE(seed(*dv, m));
  ASSERT_TRUE(launch());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Stand at the fair").empty()) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]"))) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-link=people]")));
  ASSERT_FALSE(person("ann@example.com").empty()) << log();

  ASSERT_TRUE(wd_->click(wd_->wait_element(
      "[data-person='ann@example.com'] button[title^='Summarize your relationship']")));
  auto card =
      wd_->wait_element("[role=dialog][aria-label='Relationship summary']", "Ann buys pallets");
  ASSERT_FALSE(card.empty()) << log();
  shot("8-summary");
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=dialog] button", "View their mail")));
  ASSERT_TRUE(gone("[role=dialog][aria-label='Relationship summary']"));
  // The mail view, its search box holding the address and the list their mail.
  ASSERT_TRUE(WebDriver::wait_for([&] {
    auto v = wd_->script(
        "const i = document.querySelector('[data-testid=search] input[type=search]');"
        "return i ? i.value : null;");
    return v.ok() && v.value == json("ann@example.com");
  })) << log();
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Price list").empty()) << log();
  EXPECT_TRUE(wd_->find_all("[data-person]").empty());
  shot("9-their-mail");
}

}  // namespace
}  // namespace qd::test
