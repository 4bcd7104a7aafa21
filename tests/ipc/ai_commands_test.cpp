// The model-call commands as the page and the development tool call them: argument decoding
// (a chat request refuses a field given twice), keys read only where needed, and a run of
// qd-invoke with the real keyring that looks for the keys everywhere they must not be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ipc/command_harness.hpp"
#include "ipc/commands/ai.hpp"
#include "ipc/dispatcher.hpp"
#include "lib/record_codecs.hpp"
#include "platform/credential_slots.hpp"
#include "platform/page_request.hpp"
#include "support/invoke_tool.hpp"
#include "support/provider_fake.hpp"
#include "support/secret_service.hpp"

namespace qd {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The memory store, remembering which users were read.
class CountingStore : public CredentialStore {
 public:
  // Notes the user name before asking the inner store, so a lookup that finds nothing counts as a
  // read too. Writes and removals go straight through unrecorded, which lets a test seed a key
  // without disturbing the list it checks later.
  Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override {
    std::lock_guard lk(m_);
    // The view is copied into a string of its own, since the caller's text need not live as long
    // as the list.
    read_.emplace_back(user);
    return inner_->get(service, user);
  }
  Result<void> set(std::string_view service, std::string_view user,
                   std::string_view secret) override {
    return inner_->set(service, user, secret);
  }
  Result<bool> remove(std::string_view service, std::string_view user) override {
    return inner_->remove(service, user);
  }
  // Hands out a copy made under the lock, in call order and with repeats, so a test can compare it
  // while commands may still be adding to the list.
  std::vector<std::string> read() {
    std::lock_guard lk(m_);
    return read_;
  }

 private:
  std::shared_ptr<CredentialStore> inner_ = make_memory_store();
  std::mutex m_;
  std::vector<std::string> read_;
};

// As the window's bridge hands a request on: the page's JSON text, read by the bridge.
test::Answer from_page(ipc::Dispatcher& d, const std::string& cmd, const std::string& args) {
  // A request the bridge turns down becomes a failed answer carrying the bridge's text, so a case
  // sees both kinds of refusal in the same shape.
  auto req = accept_page_request({"t", cmd, args}, "t", "quordesk://app/");
  if (!req) return {false, nullptr, req.error().text};
  // The arguments go on as the bridge read them. A plain JSON object cannot hold a key twice, so
  // the refusal of a repeated field depends on what the bridge's reading passes along here.
  return test::await_command(d, req->cmd, req->args);
}

// Each case sends raw JSON text rather than a built object, because a built object could not
// repeat a key. The expected errors are compared whole, so a change of wording fails here.
TEST(AiCommands, ArgumentsAsThePageSendsThem) {
  App app;
  app.credentials = make_memory_store();
  ipc::Dispatcher d(app, [](ipc::BodyRegistry& r) { ipc::bind_ai_commands_with(r, {}, {}); });
  const std::string chat = "invalid args `req` for command `ai_chat`: ";
  struct Case {
    const char* cmd;
    const char* args;
    std::string error;
  };
  // Several cases name the provider "p", which is no known provider either; they still expect the
  // argument error, so decoding has to fail before the provider is looked up. The limit case
  // 4294967296 is 2^32, one more than a u32 can hold, and -1 is just below its range.
  const Case cases[] = {
      {"ai_chat", R"({"req":{"provider":"openai","model":"m","messages":[],"provider":"x"}})",
       chat + "duplicate field `provider`"},
      {"ai_chat",
       R"({"req":{"provider":"p","model":"m","messages":[{"role":"user","content":"a","role":"system"}]}})",
       chat + "duplicate field `role`"},
      // Only the record refuses: the argument object keeps the last value, as everywhere.
      {"ai_chat",
       R"({"req":{"provider":"first","model":"m","messages":[]},
           "req":{"provider":"second","model":"m","messages":[]}})",
       "llm error: unknown provider: second"},
      {"ai_chat", R"({"req":{"provider":"p","model":"m","messages":[],"maxTokens":-1}})",
       chat + "invalid value: integer `-1`, expected u32"},
      {"ai_chat", R"({"req":{"provider":"p","model":"m","messages":[],"maxTokens":4294967296}})",
       chat + "invalid value: integer `4294967296`, expected u32"},
      {"ai_chat", R"({"req":{"provider":"p","messages":[]}})", chat + "missing field `model`"},
      {"ai_chat", R"({"req":"hi"})",
       chat + "invalid type: string \"hi\", expected struct ChatRequest"},
      {"ai_embed", R"({"provider":"openai","texts":[1]})",
       "invalid args `texts` for command `ai_embed`: invalid type: integer `1`, expected a "
       "string"},
      {"ai_embed", R"({"texts":[]})",
       "invalid args `provider` for command `ai_embed`: command ai_embed missing required key "
       "provider"},
  };
  for (const auto& c : cases) {
    // Prints the argument text with a failure, since the cases share the same two checks.
    SCOPED_TRACE(c.args);
    auto a = from_page(d, c.cmd, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  // Other records still take a repeated key's last value.
  auto marked = rec::parse_json_marking_duplicates(
      R"({"input":{"name":"n","imap_host":"h","imap_port":1,"smtp_host":"s","smtp_port":2,
          "name":"second"}})");
  ASSERT_TRUE(marked.ok());
  // The value comes from the parser that marks duplicates, so the repeated name is still visible
  // to the reader. UpdateAccount accepts it and ends with "second" in place of "n", where a chat
  // request would be refused.
  auto u = ipc::read_arg("update_account",
                         {ipc::ArgKind::Record, "input", ipc::RecordKind::UpdateAccount},
                         ipc::Payload(*marked));
  ASSERT_TRUE(u.ok()) << u.error().text;
  EXPECT_EQ(std::any_cast<const UpdateAccount&>(std::get<std::any>(*u)).name, "second");
}

// The order of the steps matters: the list of reads is checked as empty after the Ollama calls and
// then as exactly two relay entries, so a key-reading call added in between changes the later
// expectation.
TEST(AiCommands, ThroughTheDispatcherKeysReadOnlyWhereNeeded) {
  test::ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  // The trust file has to be in place before the first call, or the certificate the fake presents
  // would not verify.
  test::ScopedEnv trust("SSL_CERT_FILE", fake.ca_file().c_str());
  // Routes are keyed by host and path without the scheme, and each body is the raw text of the
  // provider's reply.
  fake.set_routes({
      {"127.0.0.1/api/chat", {{"body", R"({"message":{"content":"local"}})"}}},
      {"app.quordesk.com/api/relay/usage",
       {{"body", R"({"plan":"p","status":"ok","monthSpendMicros":3,"overCap":false})"}}},
  });
  // The test keeps its own pointer to the store, because the app holds it as a plain
  // CredentialStore, which has no read().
  auto creds = std::make_shared<CountingStore>();
  App app;
  app.credentials = creds;
  app.endpoints.app_origin = test::ProviderFake::kAppOrigin;
  app.endpoints.connect_to = fake.connect_to();
  ipc::Dispatcher d(app, [](ipc::BodyRegistry& r) { ipc::bind_ai_commands_with(r, {}, {}); });

  // Ollama works without a key, and its entry is never read even when one exists.
  ASSERT_TRUE(creds->set(slot::kAiKeyService, "ollama", "unused").ok());
  auto local = test::await_command(
      d, "ai_chat",
      {{"req", {{"provider", "ollama"}, {"model", "llama3"}, {"messages", json::array()}}}});
  ASSERT_TRUE(local.ok) << local.error;
  // The reply carried no token counts, so they come out as null rather than being left out, and
  // the model is the one the request named.
  EXPECT_EQ(local.value.dump(),
            R"({"text":"local","model":"llama3","inputTokens":null,"outputTokens":null})");
  // Embedding with Ollama is refused for want of a model, and the check below shows that no key
  // was read on the way to that answer.
  auto none = test::await_command(d, "ai_embed", {{"provider", "ollama"}, {"texts", {"t"}}});
  EXPECT_EQ(none.error, "llm error: ollama has no embedding model");
  EXPECT_TRUE(creds->read().empty());

  // Without a stored key the command fails, but it had to look first: this is the first of the two
  // relay reads expected below.
  auto no_token = test::await_command(d, "ai_usage", json::object());
  EXPECT_EQ(no_token.error, "llm error: no credentials configured for relay");
  ASSERT_TRUE(creds->set(slot::kAiKeyService, "relay", "tok").ok());
  auto usage = test::await_command(d, "ai_usage", json::object());
  ASSERT_TRUE(usage.ok) << usage.error;
  // The reply had no capMicros, and the answer shows it as null in its fixed place between the
  // other fields.
  EXPECT_EQ(usage.value.dump(),
            R"({"plan":"p","status":"ok","monthSpendMicros":3,"capMicros":null,"overCap":false})");
  // One read per usage call: the first found nothing, the second found "tok". A missing key is
  // therefore not remembered, and a key saved later works without a restart.
  EXPECT_EQ(creds->read(), (std::vector<std::string>{"relay", "relay"}));
  // No embedding route was given to the fake, yet an empty list of texts succeeds with an empty
  // array.
  auto empty =
      test::await_command(d, "ai_embed", {{"provider", "relay"}, {"texts", json::array()}});
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, json::array());
}

// Reads in binary mode so that database files come through byte for byte. A file that cannot be
// opened gives an empty text.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Keys through qd-invoke and the real keyring: sent where their provider wants them, and never
// in the store files, the debug log, an answer or an address, also when a provider echoes them.
TEST(AiKeysQdInvoke, NeverStoredLoggedShownOrInAnAddress) {
  QD_REQUIRE_SECRET_SERVICE();
  test::ProviderFake fake;
  ASSERT_TRUE(fake.ok());
  test::TempDir dir;
  // The tool runs with this directory as its application data, so the store and the log it writes
  // land where the search below looks.
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  test::ScopedEnv trust("SSL_CERT_FILE", fake.ca_file().c_str());
  // The addresses go through the environment here, as the tool builds its own App and the test
  // cannot set its endpoints directly.
  test::ScopedEnv connect("QD_CONNECT_TO", fake.connect_to_env().c_str());
  test::ScopedEnv origin("QD_APP_ORIGIN", test::ProviderFake::kAppOrigin);
  // The process id makes the keys differ from one run to the next, so a value left in the real
  // keyring by another run is not taken for this one's.
  const std::string tag = std::to_string(::getpid());
  const std::string gemini = "AIzaSy-gemini-secret-" + tag;
  const std::string openai = "sk-openai-secret-" + tag;
  const std::string relay = "relay-token-secret-" + tag;
  json routes = test::ProviderFake::chat_routes("drafted", "gemini-2.5-flash");
  // Laid over the ordinary chat routes: an entry with the same address is replaced, others are
  // added. Each of these replies repeats the key it was sent, in a JSON error, in plain text or in
  // a body that fails to parse, so the different error paths all have something to hide.
  routes.update({
      {"api.openai.com/v1/chat/completions",
       {{"status", 401},
        {"body", R"({"error":{"message":"Incorrect API key provided: )" + openai + R"("}})"}}},
      {"generativelanguage.googleapis.com/v1beta/models/gemini-embedding-001:batchEmbedContents",
       {{"status", 400}, {"body", "API key " + gemini + " not valid"}}},
      {"api.openai.com/v1/embeddings", {{"body", openai + " is not JSON"}}},
      {"app.quordesk.com/api/relay/usage", {{"status", 403}, {"body", "token " + relay}}},
  });
  fake.set_routes(routes);
  const json user = json::array({{{"role", "user"}, {"content", "hi"}}});
  // The answers are looked up by request id, so answers[4] belongs to the request with id 4.
  auto answers = test::invoke_tool(
      dir.path(),
      {{{"id", 1}, {"cmd", "ai_set_key"}, {"args", {{"provider", "gemini"}, {"key", gemini}}}},
       {{"id", 2}, {"cmd", "ai_set_key"}, {"args", {{"provider", "openai"}, {"key", openai}}}},
       {{"id", 3}, {"cmd", "ai_set_key"}, {"args", {{"provider", "relay"}, {"key", relay}}}},
       {{"id", 4},
        {"cmd", "ai_chat"},
        {"args",
         {{"req", {{"provider", "gemini"}, {"model", "gemini-2.5-flash"}, {"messages", user}}}}}},
       {{"id", 5},
        {"cmd", "ai_chat"},
        {"args", {{"req", {{"provider", "openai"}, {"model", "gpt"}, {"messages", user}}}}}},
       {{"id", 6}, {"cmd", "ai_embed"}, {"args", {{"provider", "gemini"}, {"texts", {"t"}}}}},
       {{"id", 7}, {"cmd", "ai_embed"}, {"args", {{"provider", "openai"}, {"texts", {"t"}}}}},
       {{"id", 8}, {"cmd", "ai_usage"}},
       {{"id", 9}, {"cmd", "client_log"}, {"args", {{"msg", "assistant ran"}}}},
       // A blank key is a key; Ollama needs none.
       {{"id", 10}, {"cmd", "ai_set_key"}, {"args", {{"provider", "anthropic"}, {"key", "  "}}}},
       {{"id", 11},
        {"cmd", "ai_chat"},
        {"args", {{"req", {{"provider", "anthropic"}, {"model", "c"}, {"messages", user}}}}}},
       {{"id", 12},
        {"cmd", "ai_chat"},
        {"args", {{"req", {{"provider", "ollama"}, {"model", "l"}, {"messages", user}}}}}}});
  ASSERT_TRUE(answers[4].contains("ok")) << answers[4].dump();
  EXPECT_EQ(answers[4]["ok"]["text"], "drafted");
  // The message is taken out of the JSON error body and quoted, with the key inside it replaced by
  // [key].
  EXPECT_EQ(answers[5]["err"],
            R"(llm error: 401 Unauthorized: "Incorrect API key provided: [key]")");
  // This body is not JSON, so its whole text follows the status, again with the key replaced.
  EXPECT_EQ(answers[6]["err"], "llm error: 400 Bad Request: API key [key] not valid");
  // Only the start is compared, since the rest is the detail of the parse failure. That the key is
  // not in it is left to the search below.
  EXPECT_EQ(answers[7]["err"].get<std::string>().rfind("llm error: bad response: ", 0), 0u);
  EXPECT_EQ(answers[8]["err"], "llm error: usage unavailable (403 Forbidden). token [key]");

  // Each key went where its provider wants it (the calls ran side by side: found by address).
  const auto reqs = fake.requests();
  // Seven of the twelve requests reach a provider: ids 4 to 8, 11 and 12. The four that set keys
  // and the log line send nothing.
  ASSERT_EQ(reqs.size(), 7u);
  // Returns a copy of the first request to that address. When there is none it records a failure
  // and returns an empty object, so the header lookups that follow compare against null and the
  // test goes on.
  const auto sent_to = [&](const std::string& host, const std::string& path) {
    for (const auto& r : reqs)
      if (r["host"] == host && r["path"] == path) return r;
    ADD_FAILURE() << "nothing sent to " << host << path;
    return json::object();
  };
  EXPECT_EQ(sent_to("generativelanguage.googleapis.com",
                    "/v1beta/models/gemini-2.5-flash:generateContent")["headers"]["x-goog-api-key"],
            gemini);
  EXPECT_EQ(sent_to("api.openai.com", "/v1/chat/completions")["headers"]["authorization"],
            "Bearer " + openai);
  EXPECT_EQ(sent_to("app.quordesk.com", "/api/relay/usage")["headers"]["authorization"],
            "Bearer " + relay);
  // Checks just that the header is present: the stored key is two blanks, and it must be sent
  // rather than treated as missing.
  EXPECT_TRUE(sent_to("api.anthropic.com", "/v1/messages")["headers"].contains("x-api-key"));
  EXPECT_EQ(answers[11]["ok"]["text"], "drafted") << answers[11].dump();
  EXPECT_EQ(answers[12]["ok"]["text"], "drafted") << answers[12].dump();
  // Gathers the text that must be free of keys. From the requests only path and query are taken,
  // as the headers are where the keys belong.
  std::string everywhere;
  for (const auto& r : reqs)
    everywhere += r["path"].get<std::string>() + "?" + r["query"].get<std::string>() + "\n";
  everywhere += read_all(dir.path() / "answers.jsonl");
  // Walks subdirectories as well, so the store files and the debug log are read whatever their
  // names. The one name passed over is requests.jsonl.
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path()))
    if (f.is_regular_file() && f.path().filename() != "requests.jsonl")
      everywhere += read_all(f.path());
  // Shows that the tool really wrote its store under this directory; otherwise finding no key
  // there would prove nothing.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "com.quordesk.app" / "durideda.db"));
  // The blank Anthropic key is left out, since two spaces can occur in any text.
  for (const auto& k : {gemini, openai, relay})
    EXPECT_EQ(everywhere.find(k), std::string::npos) << k;

  // The real keyring outlives the temporary directory, so a second run of the tool sets an empty
  // key for each of the four providers given one above.
  test::invoke_tool(
      dir.path(),
      {{{"id", 1}, {"cmd", "ai_set_key"}, {"args", {{"provider", "gemini"}, {"key", ""}}}},
       {{"id", 2}, {"cmd", "ai_set_key"}, {"args", {{"provider", "openai"}, {"key", ""}}}},
       {{"id", 3}, {"cmd", "ai_set_key"}, {"args", {{"provider", "relay"}, {"key", ""}}}},
       {{"id", 4}, {"cmd", "ai_set_key"}, {"args", {{"provider", "anthropic"}, {"key", ""}}}}});
}

}  // namespace
}  // namespace qd
