// The outreach workspace in the real program against Dovecot and aiosmtpd, with a quick
// worker: leads pasted and drafted from a route's copy, started under a daily cap of one, and
// the second touch 1 going out once the cap allows it; the kill switch holding everything.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>

#include "support/dovecot.hpp"
#include "support/e2e.hpp"
#include "support/smtp_server.hpp"

namespace qd::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Sets a form control's value as the user's choice would, then fires its change event.
const char* kChoose =
    "const e = document.querySelector(arguments[0]); if (!e) return false;"
    "e.value = arguments[1]; e.dispatchEvent(new Event('input', {bubbles: true}));"
    "e.dispatchEvent(new Event('change', {bubbles: true})); return true;";

class OutreachFlow : public E2eFlow {
 protected:
  // A Dovecot user and an SMTP server taking its login, the account added, one route with its
  // four touches seeded, and a worker that pauses 300 ms.
  ::testing::AssertionResult desk(Dovecot& dv) {
    user_ = dv.new_user(true);
    SmtpServerOptions o;
    o.user = user_.address;
    o.password = user_.password;
    smtp_.emplace(o);
    if (smtp_->starttls_port() == 0) return ::testing::AssertionFailure() << smtp_->log();
    const auto cas = tmp_.path() / "cas.pem";
    {
      std::ofstream out(cas);
      for (const auto& p : {dv.ca_file(), smtp_->ca_file()})
        out << std::ifstream(p).rdbuf() << "\n";
    }
    env_["SSL_CERT_FILE"] = cas.string();
    env_["QD_WORKER_PERIOD_MS"] = "300";
    json touches = json::array();
    const int days[] = {1, 4, 8, 13};
    for (int i = 0; i < 4; ++i)
      touches.push_back({{"step", i + 1},
                         {"day_offset", days[i]},
                         {"subject", "Oil for {{company}} " + std::to_string(i + 1)},
                         {"body", "Dear {{first_name}},\nWe press olive oil in Crete.\nMaria"}});
    auto answers = invoke(
        {add_account_request("Desk", user_.address, user_.password, dv.host(), dv.port(),
                             smtp_->starttls_port()),
         {{"id", 2},
          {"cmd", "save_pathway"},
          {"args", {{"key", "delis"}, {"label", "Delis"}, {"description", ""}, {"sort", 0}}}},
         {{"id", 3},
          {"cmd", "save_outreach_templates"},
          {"args", {{"pathwayKey", "delis"}, {"touches", touches}}}}});
    for (const auto& [id, a] : answers)
      if (!a.contains("ok")) return ::testing::AssertionFailure() << a.dump();
    return ::testing::AssertionSuccess();
  }

  bool click(const std::string& css, const std::string& needle = "") {
    auto e = wd_->wait_element(css, needle);
    return !e.empty() && wd_->click(e);
  }
  bool choose(const std::string& css, const std::string& value) {
    auto r = wd_->script(kChoose, json::array({css, value}));
    return r.ok() && r.value == json(true);
  }
  bool toast(const std::string& text) {
    return !wd_->wait_element("[role=status] .toast", text).empty();
  }
  bool tab(const std::string& id) { return click("[data-testid=outreach] [data-tab=" + id + "]"); }

  // Opens the workspace, chooses the sending inbox, pastes two leads and drafts them.
  ::testing::AssertionResult two_drafts() {
    // The screen loads on first use; a click that lands while the page is still busy
    // starting is given again, as a user would.
    const bool opened = WebDriver::wait_for([&] {
      return click("[data-view=outreach]") &&
             !wd_->wait_element("[data-testid=outreach] [data-tab=overview]", "", 5s).empty();
    });
    if (!opened || !tab("overview"))
      return ::testing::AssertionFailure() << "no outreach view\n" << log();
    if (wd_->wait_element("[aria-label='Sequences send from'] option", user_.address).empty() ||
        !choose("[aria-label='Sequences send from']", user_.address) ||
        wd_->wait_element("[data-testid=identity] .saved", "Saved ✓").empty())
      return ::testing::AssertionFailure() << "the sending inbox was not chosen";
    shot("1-identity");
    if (!tab("leads") || !click("button", "＋ Import leads"))
      return ::testing::AssertionFailure() << "no import";
    // A paste: the whole text arrives at once, line breaks included.
    if (wd_->wait_element("[aria-label='Pasted leads']").empty() ||
        !choose("[aria-label='Pasted leads']",
                "Anna Berg, Berg Deli, anna@berg.example\n"
                "Jo Marsh; Marsh Foods; <jo@marsh.example>"))
      return ::testing::AssertionFailure() << "no paste";
    if (!click(".card .btn-dark", "Import") || !toast("Imported 2 new leads."))
      return shot("import-failed"), ::testing::AssertionFailure() << "the import failed\n" << log();
    if (!click("[data-testid=draft-all]", "✦ Draft all (2)") || !toast("Drafted 2 sequences"))
      return ::testing::AssertionFailure() << "the drafts failed\n" << log();
    shot("2-drafted");
    return ::testing::AssertionSuccess();
  }

  bool set_cap(int cap) {
    return tab("overview") && choose("[aria-label='Daily cap']", std::to_string(cap));
  }

  bool spooled(std::size_t n) {
    return WebDriver::wait_for([&] { return smtp_->spool().size() >= n; }, 60s);
  }

  MailUser user_;
  std::optional<SmtpServer> smtp_;
};

TEST_F(OutreachFlow, StartsUnderADailyCapOfOneAndSendsTheSecondWhenTheCapAllows) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "list_leads", "import_leads",
                      "list_sequences", "create_sequence", "activate_sequence", "list_pathways",
                      "save_pathway", "list_outreach_templates", "save_outreach_templates",
                      "get_setting", "set_setting", "quor_status", "list_lead_rejections");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(desk(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(two_drafts());
  ASSERT_TRUE(set_cap(1));
  ASSERT_TRUE(tab("leads"));
  ASSERT_TRUE(click("[data-testid=start-all]", "▶ Start all (2)"));
  ASSERT_TRUE(toast("Started 2 sequences — touch 1 goes out shortly from " + user_.address));
  ASSERT_TRUE(spooled(1)) << log() << smtp_->log();
  shot("3-started");

  // One touch 1 went out from the chosen inbox; the other waits for tomorrow's allowance.
  auto spool = smtp_->spool();
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(spool[0].mail_from, user_.address);
  const std::string& first = spool[0].rcpt_tos.at(0);
  EXPECT_TRUE(first == "anna@berg.example" || first == "jo@marsh.example") << first;
  const std::string greeting = first == "anna@berg.example" ? "Dear Anna," : "Dear Jo,";
  EXPECT_NE(spool[0].data.find(greeting), std::string::npos) << spool[0].data;
  ASSERT_TRUE(tab("overview"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=needs]",
                                 "1 of 1 daily sends used — sequences resume tomorrow")
                   .empty())
      << log();
  ASSERT_TRUE(tab("flight"));
  ASSERT_FALSE(
      wd_->wait_element("[data-seq] [data-step='1'] [data-testid=touch-status]", "Scheduled")
          .empty());
  shot("4-capped");
  EXPECT_EQ(smtp_->spool().size(), 1u);

  ASSERT_TRUE(set_cap(2));
  ASSERT_TRUE(spooled(2)) << log();
  spool = smtp_->spool();
  EXPECT_NE(spool[1].rcpt_tos.at(0), first);
  ASSERT_TRUE(tab("flight"));
  EXPECT_FALSE(
      wd_->wait_element("[data-seq] [data-step='1'] [data-testid=touch-status]", "Sent").empty());
  shot("5-second-sent");
}

TEST_F(OutreachFlow, PauseAllHoldsEveryTouchUntilResumed) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "list_leads", "import_leads",
                      "list_sequences", "create_sequence", "activate_sequence", "list_pathways",
                      "save_pathway", "list_outreach_templates", "save_outreach_templates",
                      "get_setting", "set_setting", "quor_status", "list_lead_rejections",
                      "schedule_message");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(desk(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(two_drafts());
  ASSERT_TRUE(tab("flight"));
  ASSERT_TRUE(click("[data-testid=kill-switch] button", "Pause all"));
  ASSERT_TRUE(toast("All outreach paused — nothing will send until you resume."));
  ASSERT_TRUE(click("[data-seq='anna@berg.example'] .btn-dark", "▶ Start sequence"));
  ASSERT_TRUE(toast("Live — touch 1 to Anna Berg goes out shortly"));
  shot("3-paused");

  // A message scheduled after the start goes out through the same worker; the touch did not.
  auto answers = invoke({{{"id", 1},
                          {"cmd", "schedule_message"},
                          {"args",
                           {{"input",
                             {{"account_id", 1},
                              {"to", "marker@example.com"},
                              {"subject", "Marker"},
                              {"body", "after the start"}}},
                            {"sendAt", static_cast<std::int64_t>(std::time(nullptr)) + 1}}}}});
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1].dump();
  ASSERT_TRUE(spooled(1)) << log();
  auto spool = smtp_->spool();
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(spool[0].rcpt_tos, std::vector<std::string>{"marker@example.com"});

  ASSERT_TRUE(click("[data-testid=kill-switch] button", "Resume all"));
  ASSERT_TRUE(toast("Outreach resumed."));
  ASSERT_TRUE(spooled(2)) << log();
  EXPECT_EQ(smtp_->spool()[1].rcpt_tos, std::vector<std::string>{"anna@berg.example"});
  shot("4-resumed");
}

}  // namespace
}  // namespace qd::test
