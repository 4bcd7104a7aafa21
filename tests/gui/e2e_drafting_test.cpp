// The assistant drafting a reply in the real program (Dovecot, the SMTP fixture, the model
// provider's fake): the model gets the thread and the grounding rules, a price it made up is
// shown for checking, the send is held until the user confirms, and the draft record is
// completed once the mail has gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "store/setup_store.hpp"
#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"
#include "support/provider_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const char* kDraft =
    "Hi Ann,\n\nWe can do the 40 pallets for $1,300.\n\nBest regards,\nSam Seller\nCEO";

std::string inbox_message() {
  return "From: Ann Buyer <ann@example.com>\r\nTo: desk@example.com\r\nSubject: Pallet prices\r\n"
         "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\nMessage-ID: <pallets-1@example.com>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Could you send prices for 40 pallets?\r\n";
}

class DraftingFlow : public MailboxFlow {
 protected:
  ::testing::AssertionResult mailbox(Dovecot& dv, const ProviderFake& fake) {
    env_["QD_CONNECT_TO"] = fake.connect_to_env();
    MailboxSetup m;
    m.name = "Desk";
    m.smtp = true;
    m.trust = {fake.ca_file()};
    m.inbox = {inbox_message()};
    m.then = {setting_request(2, "ai_provider", "ollama")};
    return seed_mailbox(dv, m);
  }

  bool dialog_button(const std::string& label) {
    auto b = wd_->wait_element("[role=dialog] button", label);
    return !b.empty() && wd_->click(b);
  }

  // The draft records, straight from the store: how many, the sent mark, the final text.
  struct DraftRecord {
    std::int64_t rows = 0;
    std::int64_t sent = 0;
    std::string final_text;
  };
  std::optional<DraftRecord> draft_record() {
    std::filesystem::path store;
    for (const auto& e : std::filesystem::recursive_directory_iterator(appdata_))
      if (e.path().filename() == kStoreFileName) store = e.path();
    if (store.empty()) return std::nullopt;
    auto c = open_store_connection(store);
    if (!c) return std::nullopt;
    auto rows = (*c)->query_scalar<std::int64_t>("SELECT COUNT(*) FROM tolvin_drafts");
    auto sent = (*c)->query_scalar<std::int64_t>("SELECT COALESCE(MAX(sent),0) FROM tolvin_drafts");
    auto text =
        (*c)->query_scalar<std::string>("SELECT COALESCE(MAX(final_text),'') FROM tolvin_drafts");
    if (!rows || !sent || !text) return std::nullopt;
    return DraftRecord{*rows, *sent, *text};
  }
  std::string describe(const std::optional<DraftRecord>& r) {
    if (!r) return "store not readable";
    return std::to_string(r->rows) + " draft records, sent mark " + std::to_string(r->sent);
  }
};

TEST_F(DraftingFlow, AMadeUpPriceHoldsTheSendUntilTheUserConfirmsIt) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "get_setting", "set_setting", "ai_chat", "list_memories",
                      "record_tolvin_draft", "finalize_tolvin_draft", "send_message", "save_draft",
                      "delete_draft");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  fake.set_routes(ProviderFake::chat_routes(kDraft));
  ASSERT_TRUE(mailbox(*dv, fake));
  ASSERT_TRUE(launch());

  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-row]", "Pallet prices"))) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2", "Pallet prices").empty());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=reading-pane] button", "Draft"))) << log();

  // The automatic reply draft: the model got the thread and the grounding rules.
  auto check = wd_->wait_element("[data-testid=gate-check]", "⚠ Check before you send");
  ASSERT_FALSE(check.empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=gate-check]", "$1,300").empty());
  shot("1-draft-checked");
  // A draft on screen has its record: the send completes that record.
  std::optional<DraftRecord> rec;
  EXPECT_TRUE(WebDriver::wait_for(
      [&] {
        rec = draft_record();
        return rec && rec->rows == 1;
      },
      10s))
      << describe(rec);
  const auto reqs = fake.requests();
  ASSERT_FALSE(reqs.empty());
  const std::string sent_prompt = ProviderFake::body_text(reqs.back());
  EXPECT_NE(sent_prompt.find("Could you send prices for 40 pallets?"), std::string::npos)
      << sent_prompt;
  EXPECT_NE(sent_prompt.find("GROUNDING"), std::string::npos) << sent_prompt;
  EXPECT_NE(sent_prompt.find("PRICES ARE A RED LINE"), std::string::npos);

  ASSERT_TRUE(dialog_button("Insert"));
  ASSERT_TRUE(dialog_button("Send"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=gate-hold]", "Nothing has been sent.").empty())
      << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=gate-hold]", "⚠ Held back").empty());
  shot("2-send-held");
  EXPECT_TRUE(smtp_->spool().empty());

  ASSERT_TRUE(dialog_button("Send anyway"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=pending-send]", "Undo").empty()) << log();
  shot("3-undo-window");
  ASSERT_TRUE(WebDriver::wait_for([&] { return smtp_->spool().size() >= 1; }, 40s))
      << log() << smtp_->log();
  const auto spool = smtp_->spool();
  EXPECT_NE(spool[0].data.find("1,300"), std::string::npos);
  EXPECT_EQ(spool[0].data.find("CEO"), std::string::npos) << "the text after the closing line";

  // The record of the draft is completed with what went out.
  ASSERT_TRUE(WebDriver::wait_for(
      [&] {
        rec = draft_record();
        return rec && rec->sent == 1;
      },
      40s))
      << describe(rec) << "\n"
      << log();
  EXPECT_NE(rec->final_text.find("$1,300"), std::string::npos) << rec->final_text;
  shot("4-sent");
}

}  // namespace
}  // namespace qd::test
