// Learning on the assistant page in the real program: the voice learned from the Sent folder
// on Dovecot through the provider's fake (which receives the sent mail), the profile kept in
// the store and shown; facts distilled from the same mail listed as memories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dovecot.hpp"
#include "support/e2e.hpp"
#include "support/provider_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

// A mail the user sent, with a body long enough to learn from.
std::string sent_mail(const std::string& to, const std::string& subject, const std::string& body,
                      int hour) {
  // The hour fills both the date and the Message-ID, so two mails need different hours to keep
  // distinct IDs. It must lie within 0 to 23, and one digit is padded: 9 gives 09:00:00 and
  // sent-9.
  return "From: Reader <reader@example.com>\r\nTo: " + to + "\r\nSubject: " + subject +
         "\r\nDate: Mon, 14 Dec 2026 " + (hour < 10 ? "0" : "") + std::to_string(hour) +
         ":00:00 +0000\r\nMessage-ID: <sent-" + std::to_string(hour) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
         "charset=utf-8\r\n\r\n" +
         body + "\r\n";
}

// Looks at learning from two sides: what the page's commands answer, and what the fake provider
// was asked. The page itself is driven through wd_.
class LearningFlow : public E2eFlow {
 protected:
  // WebDriver passes its completion callback as the last script argument, and both promise
  // outcomes go through it. A rejected command therefore still ends the script normally, with an
  // "err" key in the value, so callers must look for "ok" there as well as check ok() on the
  // answer.
  WdAnswer bridge(const std::string& cmd, const json& args) {
    return wd_->async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__QUORDESK__.invoke(arguments[0], arguments[1]).then("
        "  (v) => done({ok: v}), (e) => done({err: String(e)}));",
        json::array({cmd, args}));
  }

  // The model's answer to every chat, as Ollama words it.
  // The model calls the fake received (the background embedding asks on another path).
  std::vector<json> chats(const ProviderFake& fake) const {
    // Keeps the order of requests(), so index 0 is the voice call and index 1 the facts call. An
    // entry without a path counts as no chat.
    std::vector<json> out;
    for (const auto& r : fake.requests())
      if (r.value("path", "") == "/api/chat") out.push_back(r);
    return out;
  }

  // The route's body is a string, so the inner object is dumped. Model text that is itself JSON
  // ends up escaped inside "content" and has to be parsed a second time by the reader.
  static json ollama_answer(const std::string& text) {
    return {{"127.0.0.1/api/chat",
             {{"status", 200},
              {"body", json{{"message", {{"role", "assistant"}, {"content", text}}},
                            {"prompt_eval_count", 11},
                            {"eval_count", 22}}
                           .dump()}}}};
  }
};

TEST_F(LearningFlow, LearnsTheVoiceAndFactsFromTheSentFolder) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "sync_sent",
                      "list_messages", "get_setting", "set_setting", "ai_has_key", "ai_chat",
                      "tolvin_sent_sample", "tolvin_corrections", "tolvin_stats", "list_memories",
                      "save_memories", "memories_needing_embedding");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  // Set before any start of the program, since a running process does not pick up later changes to
  // env_.
  env_["QD_CONNECT_TO"] = fake.connect_to_env();

  auto user = dv->new_user();
  ASSERT_TRUE(dv->save(user, "INBOX", message("Pallet prices", "Sam Lee <sam@harbour.test>", 9)));
  // Later checks depend on these words: "3 pallets per SKU" is searched for in the prompt, and the
  // $400 and 12 pallets come back in the faked facts.
  const std::string bodies[] = {
      "Hi Sam,\r\n\r\nA pallet of the oak flooring is $400, shipped Fridays.\r\n\r\nBest, Ana",
      "Hi Priya,\r\n\r\nConfirmed: 12 pallets for March, paid on delivery.\r\n\r\nBest, Ana",
      "Hi Tom,\r\n\r\nThanks for the samples. We'll decide by Thursday.\r\n\r\nBest, Ana",
      "Hi Lea,\r\n\r\nOur minimum order is 3 pallets per SKU, no exceptions.\r\n\r\nBest, Ana",
  };
  // Parallel to bodies: entry i is the recipient of body i.
  const std::string to[] = {"sam@harbour.test", "priya@north.test", "tom@oak.test",
                            "lea@mill.test"};
  // Gives the subjects Order 0 to Order 3 at hours 10 to 13, hence four distinct Message-IDs.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(
        dv->save(user, "Sent", sent_mail(to[i], "Order " + std::to_string(i), bodies[i], 10 + i)));
  // Answers are looked up by request id, so seeded[1] belongs to the account and the two settings
  // take 2 and 3.
  auto seeded = invoke(
      {add_account_request("Reader", user.address, user.password, dv->host(), dv->port()),
       {{"id", 2}, {"cmd", "set_setting"}, {"args", {{"key", "ai_provider"}, {"value", "ollama"}}}},
       {{"id", 3},
        {"cmd", "set_setting"},
        {"args", {{"key", "ai_model"}, {"value", "llama3.2"}}}}});
  ASSERT_TRUE(seeded[1].contains("ok")) << seeded[1].dump();
  const auto account = seeded[1]["ok"].get<std::int64_t>();
  // The Sent folder's headers; the bodies are fetched from the server when learning reads them.
  auto synced = invoke({{{"id", 1}, {"cmd", "sync_sent"}, {"args", {{"accountId", account}}}}});
  ASSERT_TRUE(synced[1].contains("ok")) << synced[1].dump();

  // The adjacent raw strings join into one JSON object. The route has to be in place before the
  // click on the learn button, which triggers the chat.
  fake.set_routes(ollama_answer(
      R"({"style":"Short, warm and direct.","greeting":"Hi {first name},","sign_off":"Best, Ana",)"
      R"("guidelines":["Lead with the figure","Say when things ship"]})"));
  // The dark theme at the smallest window the program allows.
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->set_window_size(940, 600)) << wd_->last_error();
  // The inbox row shows that the seeded account is loaded before the flow leaves for the assistant
  // page.
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Pallet prices").empty()) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]"))) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "My writing style")));
  // The starting state: without it, the later "Learned ✓" could come from a profile that was there
  // before.
  ASSERT_FALSE(wd_->wait_element("button", "Not learned yet").empty());
  shot("1-not-learned");

  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Learn from my sent mail")));
  ASSERT_FALSE(wd_->wait_element("[data-testid=voice-status]", "Learned from 4 emails ✓").empty())
      << log();
  ASSERT_FALSE(wd_->wait_element("button", "Learned ✓").empty());
  ASSERT_FALSE(wd_->wait_element("[data-testid=style-editor]").empty());
  // Brings the status to the top of the small window for the screenshot.
  ASSERT_TRUE(wd_->script("document.querySelector('[data-testid=voice-status]')"
                          ".scrollIntoView({block: 'start'});")
                  .ok());
  shot("2-voice-learned");

  // The provider received the sent mail itself.
  auto reqs = chats(fake);
  // One chat for four mails: they travel together in a single prompt.
  ASSERT_EQ(reqs.size(), 1u);
  const auto voice_body = ProviderFake::body_text(reqs[0]);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(voice_body.find("To: " + to[i]), std::string::npos) << to[i];
    EXPECT_NE(voice_body.find("Subject: Order " + std::to_string(i)), std::string::npos);
  }
  // This phrase stands only in the body of the last mail, so finding it shows that body text was
  // read, not just headers.
  EXPECT_NE(voice_body.find("3 pallets per SKU"), std::string::npos);

  auto stored = bridge("get_setting", {{"key", "tolvin_profile"}});
  ASSERT_TRUE(stored.ok()) << stored.error;
  // The setting is a string holding JSON. If the command failed there is no "ok", and the "null"
  // default parses to a non-object; with exceptions off, bad JSON also reaches the assertion
  // below.
  const auto profile = json::parse(stored.value.value("ok", std::string("null")), nullptr, false);
  ASSERT_TRUE(profile.is_object()) << stored.value.dump();
  EXPECT_EQ(profile.value("style", ""), "Short, warm and direct.");
  EXPECT_EQ(profile.value("count", 0), 4);
  // A braced list of two plain strings builds a JSON array, not a key and value pair.
  EXPECT_EQ(profile["guidelines"], json({"Lead with the figure", "Say when things ship"}));
  EXPECT_EQ(profile["examples"].size(), 4u);
  // Reads the live value property, which holds what the field currently shows.
  auto shown =
      wd_->script("return document.querySelector('[data-testid=style-editor] textarea').value;");
  ASSERT_TRUE(shown.ok()) << shown.error;
  EXPECT_EQ(shown.value, "Short, warm and direct.");

  // Two deliberate irregularities: prose stands before the array, and the category "Commitment!"
  // has to end up in the group "commitment" checked below.
  fake.set_routes(ollama_answer(
      R"(Here are the facts: [{"category":"price","subject":"Oak flooring","text":"A pallet is $400, shipped Fridays."},)"
      R"({"category":"Commitment!","subject":"Priya","text":"12 pallets for March, paid on delivery."}])"));
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "What QDesk remembers")));
  // From the keyboard: Enter on the focused button.
  ASSERT_TRUE(wd_->send_keys(wd_->wait_element("button", "Learn facts from my mail"), "\uE007"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=facts-status]",
                                 "Learned 2 new facts — 2 remembered in total.")
                   .empty())
      << log();
  ASSERT_FALSE(
      wd_->wait_element("[data-group=price] [data-memory]", "A pallet is $400, shipped Fridays.")
          .empty());
  ASSERT_FALSE(wd_->wait_element("[data-group=commitment] [data-memory]",
                                 "12 pallets for March, paid on delivery.")
                   .empty());
  shot("3-facts-learned");

  reqs = chats(fake);
  // The voice call plus one for the facts.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(ProviderFake::body_text(reqs[1]).find("Extract memory from these sent emails:"),
            std::string::npos);
  auto memories = bridge("list_memories", json::object());
  ASSERT_TRUE(memories.ok()) << memories.error;
  // A failed command has no "ok"; indexing then yields null, which is no array, and the dump shows
  // the error.
  ASSERT_TRUE(memories.value["ok"].is_array()) << memories.value.dump();
  // Checked before the loop, which would pass without testing anything on an empty list.
  ASSERT_EQ(memories.value["ok"].size(), 2u);
  for (const auto& m : memories.value["ok"]) EXPECT_EQ(m.value("source", ""), "sent-mail");
}

}  // namespace
}  // namespace qd::test
