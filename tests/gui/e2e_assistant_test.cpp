// The assistant page in the real program: a provider key typed on the page goes to the
// keyring (the store never holds it) and the next model call carries it to the provider's
// fake; choosing a provider that needs no key takes effect at once. Ctrl+K asks a question
// from the keyboard alone and the answer, read from the mail, comes back as plain text.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"
#include "support/provider_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class AssistantFlow : public MailboxFlow {
 protected:
  // The inbox holds `setup`'s messages and Ann's question; the program reaches the providers'
  // fake and trusts its authority.
  ::testing::AssertionResult seed(Dovecot& dv, const ProviderFake& fake, MailboxSetup setup = {}) {
    env_["QD_CONNECT_TO"] = fake.connect_to_env();
    setup.name = "Reader";
    setup.trust = {fake.ca_file()};
    setup.inbox.push_back(message("Pallet prices", "Ann Berg <ann@example.com>", 9));
    return seed_mailbox(dv, setup);
  }

  // A command through the page's own bridge, as the page sends it.
  WdAnswer bridge(const std::string& cmd, const json& args) {
    return wd_->async_script(
        "const done = arguments[arguments.length - 1];"
        "window.__QUORDESK__.invoke(arguments[0], arguments[1]).then("
        "  (v) => done({ok: v}), (e) => done({err: String(e)}));",
        json::array({cmd, args}));
  }

  // Every byte the program keeps in its data folder (store, write-ahead log, debug log).
  std::string data_folder_bytes() const {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(appdata_))
      if (e.is_regular_file()) all += read_file(e.path());
    return all;
  }
};

TEST_F(AssistantFlow, AKeySavedOnThePageLandsInTheKeyringAndReachesTheProvider) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_setting", "set_setting", "ai_has_key", "ai_set_key", "ai_chat",
                      "list_memories", "tolvin_stats");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  fake.set_routes(ProviderFake::chat_routes("pong"));
  ASSERT_TRUE(seed(*dv, fake));
  ASSERT_TRUE(launch());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Pallet prices").empty()) << log();

  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]"))) << log();
  ASSERT_FALSE(wd_->wait_element("[data-testid=connection]", "Included with your plan").empty());
  shot("1-relay");
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Use my own key")));

  // Ollama needs no key: chosen, it is the provider at once.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-provider=ollama]")));
  ASSERT_FALSE(wd_->wait_element("button", "Done — collapse").empty());
  ASSERT_TRUE(WebDriver::wait_for([&] {
    auto a = bridge("get_setting", {{"key", "ai_provider"}});
    return a.ok() && a.value.value("ok", json()) == "ollama";
  })) << log();
  shot("2-ollama");

  // OpenAI asks for a key; typed and saved with Enter.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-provider=openai]")));
  const std::string key = "sk-e2e-7Qm2vX9pL4";
  auto field = wd_->wait_element("[data-testid=provider-editor] input[type=password]");
  ASSERT_FALSE(field.empty());
  ASSERT_TRUE(wd_->send_keys(field, key + "\uE007"));
  ASSERT_FALSE(wd_->wait_element("[role=status]", "Key saved — now your active assistant.").empty())
      << log();
  ASSERT_FALSE(
      wd_->wait_element("[data-testid=connection]", "OpenAI · gpt-4.1 · key saved ✓").empty());
  shot("3-key-saved");

  auto has = bridge("ai_has_key", {{"provider", "openai"}});
  ASSERT_TRUE(has.ok()) << has.error;
  EXPECT_EQ(has.value.value("ok", json()), true) << has.value.dump();
  auto provider = bridge("get_setting", {{"key", "ai_provider"}});
  EXPECT_EQ(provider.value.value("ok", json()), "openai") << provider.value.dump();
  auto model = bridge("get_setting", {{"key", "ai_model"}});
  EXPECT_EQ(model.value.value("ok", json()), "gpt-4.1") << model.value.dump();
  EXPECT_EQ(data_folder_bytes().find(key), std::string::npos) << "the key reached the data folder";

  // The next call reads the key from the keyring and sends it in its header only.
  auto chat = bridge("ai_chat", {{"req",
                                  {{"provider", "openai"},
                                   {"model", "gpt-4.1"},
                                   {"feature", "ask"},
                                   {"messages", {{{"role", "user"}, {"content", "ping"}}}}}}});
  ASSERT_TRUE(chat.ok()) << chat.error;
  ASSERT_TRUE(chat.value.contains("ok")) << chat.value.dump();
  EXPECT_EQ(chat.value["ok"].value("text", ""), "pong");
  const auto reqs = fake.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back()["path"], "/v1/chat/completions");
  EXPECT_EQ(reqs.back()["headers"].value("authorization", ""), "Bearer " + key);
  EXPECT_EQ(reqs.back()["path"].get<std::string>().find(key), std::string::npos);
}

TEST_F(AssistantFlow, CtrlKAnswersAQuestionFromTheMailAsText) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_setting", "set_setting", "ai_chat", "get_message", "search_messages",
                      "list_todos");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  // The router sends the question to the mail; the answer carries markup that must stay text.
  const std::string chat = "127.0.0.1/api/chat";
  const std::string answer = "Bo says the crates arrive on <b>Thursday</b> at dock 4.";
  auto router = ProviderFake::chat_routes(R"({"action":"ask","query":"crates"})")[chat];
  router["body_has"] = "Decide the SINGLE best action";
  auto reply = ProviderFake::chat_routes(answer)[chat];
  reply["body_has"] = "EMAILS (most relevant";
  fake.set_routes({{chat, {router, reply, ProviderFake::chat_routes("none")[chat]}}});
  env_["GTK_THEME"] = "Adwaita:dark";
  const std::string body = "The crates arrive on Thursday at dock 4, please have a forklift ready.";
  MailboxSetup crates;
  crates.inbox = {message_at("Crate delivery", "Bo Lind <bo@example.com>", 1797325200, body)};
  crates.then = {setting_request(2, "ai_provider", "ollama")};
  ASSERT_TRUE(seed(*dv, fake, crates));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Crate delivery").empty()) << log();

  // Ctrl+K opens the bar with the focus in its field; the question is typed and sent with Enter.
  ASSERT_TRUE(wd_->chord({"\uE009", "k"}));
  ASSERT_FALSE(wd_->wait_element("[data-testid=command-bar]").empty()) << log();
  ASSERT_TRUE(WebDriver::wait_for([&] {
    auto f = wd_->script("return document.activeElement?.getAttribute('aria-label') ?? '';");
    return f.ok() && f.value == json("Message");
  }));
  shot("1-bar-open");
  ASSERT_TRUE(wd_->keys("when do the crates arrive?\uE007"));
  auto turn = wd_->wait_element("[data-turn=assistant] p", "dock 4");
  ASSERT_FALSE(turn.empty()) << log();
  EXPECT_EQ(wd_->text(turn), answer);
  auto markup = wd_->script("return document.querySelectorAll('[data-turn] b').length;");
  EXPECT_EQ(markup.value, json(0)) << "the model's markup became HTML";
  shot("2-answered");

  // The answer was written from the mail's own text.
  bool read_mail = false;
  for (const auto& r : fake.requests()) {
    const auto sent = ProviderFake::body_text(r);
    if (sent.find("EMAILS (most relevant") != std::string::npos &&
        sent.find(body) != std::string::npos)
      read_mail = true;
  }
  EXPECT_TRUE(read_mail);

  // "New conversation" goes with the conversation; the focus stays in the bar's field, and
  // what is typed next is text there, not the mail's one-key shortcuts.
  ASSERT_TRUE(
      wd_->click(wd_->wait_element("[data-testid=command-bar] button", "New conversation")));
  ASSERT_TRUE(WebDriver::wait_for([&] {
    auto f = wd_->script("return document.activeElement?.getAttribute('aria-label') ?? '';");
    return f.ok() && f.value == json("Message");
  })) << log();
  ASSERT_TRUE(wd_->keys("sr#"));
  EXPECT_EQ(
      wd_->script("return document.querySelector('[data-testid=command-bar] textarea').value;")
          .value,
      json("sr#"));
  // With the focus out of every field, the shortcuts still wait while the bar is open.
  ASSERT_TRUE(wd_->script("document.activeElement?.blur(); return true;").ok());
  ASSERT_TRUE(wd_->keys("sr#"));
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(dv->fetch(user_, "flags", "INBOX").find("\\Flagged"), std::string::npos);
  EXPECT_TRUE(wd_->find_all("[role=dialog][aria-label=Reply]").empty());
  shot("3-keys-held");

  // Escape closes it; then the same key stars the message.
  ASSERT_TRUE(wd_->keys(kEscape));
  ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find("[data-testid=command-bar]").empty(); }));
  shot("4-closed");
  ASSERT_TRUE(wd_->keys("s"));
  std::string flags;
  EXPECT_TRUE(WebDriver::wait_for([&] {
    flags = dv->fetch(user_, "flags", "INBOX");
    return flags.find("\\Flagged") != std::string::npos;
  })) << flags;
}

}  // namespace
}  // namespace qd::test
