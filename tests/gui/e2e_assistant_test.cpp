// The assistant page in the real program: a provider key typed on the page goes to the
// keyring (the store never holds it) and the next model call carries it to the provider's
// fake; choosing a provider that needs no key takes effect at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/dovecot.hpp"
#include "support/e2e.hpp"
#include "support/provider_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

class AssistantFlow : public E2eFlow {
 protected:
  ::testing::AssertionResult seed(Dovecot& dv) {
    user_ = dv.new_user();
    if (!dv.save(user_, "INBOX", message("Pallet prices", "Ann Berg <ann@example.com>", 9)))
      return ::testing::AssertionFailure() << "seeding";
    auto answers = invoke(
        {add_account_request("Reader", user_.address, user_.password, dv.host(), dv.port())});
    if (!answers[1].contains("ok")) return ::testing::AssertionFailure() << answers[1].dump();
    return ::testing::AssertionSuccess();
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

  MailUser user_;
};

TEST_F(AssistantFlow, AKeySavedOnThePageLandsInTheKeyringAndReachesTheProvider) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_setting", "set_setting", "ai_has_key", "ai_set_key", "ai_chat",
                      "list_memories", "tolvin_stats");
  QD_REQUIRE_DOVECOT(dv);
  ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  fake.set_routes(ProviderFake::chat_routes("pong"));
  env_["QD_CONNECT_TO"] = fake.connect_to_env();
  ASSERT_TRUE(seed(*dv));
  // The program trusts both test authorities: Dovecot's and the providers' fake.
  const auto bundle = tmp_.path() / "ca-bundle.pem";
  {
    const char* dovecot_ca = std::getenv("SSL_CERT_FILE");
    std::ofstream out(bundle);
    out << (dovecot_ca ? read_file(dovecot_ca) : std::string()) << "\n"
        << read_file(fake.ca_file());
  }
  env_["SSL_CERT_FILE"] = bundle.string();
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

}  // namespace
}  // namespace qd::test
