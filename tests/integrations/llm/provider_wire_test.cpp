// Model requests against the providers' fake under their real host names: the request each
// wire kind sends, how answers and failures come back, and the relay's usage.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "integrations/llm/chat.hpp"
#include "integrations/llm/embeddings.hpp"
#include "integrations/llm/relay_usage.hpp"
#include "integrations/llm/vectors_text.hpp"
#include "ipc/ipc_results.hpp"
#include "lib/record_codecs.hpp"
#include "lib/secret_text.hpp"
#include "platform/credential_slots.hpp"
#include "platform/credentials.hpp"
#include "support/echo_forms.hpp"
#include "support/provider_fake.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace qd::llm {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProviders[] = {"relay",    "anthropic",  "openai", "gemini",
                                      "deepseek", "openrouter", "ollama"};

json answer_routes() {
  return test::ProviderFake::chat_routes("answer");
}

// A loopback port nothing listens on.
std::uint16_t closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

class ProviderWire : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fake_.ok()) GTEST_FAIL() << "the providers' fake did not start";
    for (const char* p : kProviders) ASSERT_TRUE(creds_->set(slot::kAiKeyService, p, key(p)).ok());
  }
  static std::string key(const std::string& provider) { return "key-" + provider + "-0123"; }

  LlmContext ctx() const {
    LlmContext c{creds_, test::ProviderFake::kAppOrigin, fake_.connect_to(), {}};
    c.limits.chat = c.limits.ollama_chat = c.limits.embed = c.limits.usage = 20s;
    return c;
  }
  Result<ChatResponse> chat(const json& req, LlmContext c) {
    auto r = rec::read_record<ChatRequest>(req);
    EXPECT_TRUE(r.ok()) << r.error().text;
    return test::run_task(ai_chat(std::move(c), *r));
  }
  Result<ChatResponse> chat(const json& req) { return chat(req, ctx()); }

  test::ProviderFake fake_;
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
  std::shared_ptr<CredentialStore> creds_ = make_memory_store();
};

// Two system turns and a user turn, with every default: each kind's address, headers and
// exact body.
TEST_F(ProviderWire, ChatRequestOfEachKind) {
  fake_.set_routes(answer_routes());
  const json two_systems = json::array({{{"role", "system"}, {"content", "A"}},
                                        {{"role", "user"}, {"content", "hi"}},
                                        {{"role", "system"}, {"content", "B"}}});
  struct Case {
    const char* provider;
    const char* host;
    const char* path;
    json headers;  // besides Content-Type: application/json
    json body;
  };
  const json all_turns = two_systems;
  const json openai_body = {
      {"model", "gm"}, {"messages", all_turns}, {"temperature", 0.4f}, {"max_tokens", 1024}};
  const Case cases[] = {
      {"relay",
       "app.quordesk.com",
       "/api/relay/chat",
       {{"authorization", "Bearer " + key("relay")}},
       {{"messages", all_turns}, {"temperature", 0.4f}, {"maxTokens", 1024}, {"feature", "chat"}}},
      {"anthropic",
       "api.anthropic.com",
       "/v1/messages",
       {{"x-api-key", key("anthropic")}, {"anthropic-version", "2023-06-01"}},
       {{"model", "gm"},
        {"max_tokens", 1024},
        {"temperature", 0.4f},
        {"messages", json::array({{{"role", "user"}, {"content", "hi"}}})},
        {"system", "A\n\nB"}}},
      {"openai",
       "api.openai.com",
       "/v1/chat/completions",
       {{"authorization", "Bearer " + key("openai")}},
       openai_body},
      {"deepseek",
       "api.deepseek.com",
       "/v1/chat/completions",
       {{"authorization", "Bearer " + key("deepseek")}},
       openai_body},
      {"openrouter",
       "openrouter.ai",
       "/api/v1/chat/completions",
       {{"authorization", "Bearer " + key("openrouter")}},
       openai_body},
      {"gemini",
       "generativelanguage.googleapis.com",
       "/v1beta/models/gm:generateContent",
       {{"x-goog-api-key", key("gemini")}},
       {{"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", "hi"}}})}}})},
        {"generationConfig",
         {{"temperature", 0.4f},
          {"maxOutputTokens", 1024},
          {"thinkingConfig", {{"thinkingBudget", 0}}}}},
        {"systemInstruction", {{"parts", json::array({{{"text", "A\n\nB"}}})}}}}},
      {"ollama",
       "127.0.0.1",
       "/api/chat",
       json::object(),
       {{"model", "gm"},
        {"messages", all_turns},
        {"stream", false},
        {"options", {{"temperature", 0.4f}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    const std::size_t before = fake_.requests().size();
    auto r = chat({{"provider", c.provider}, {"model", "gm"}, {"messages", two_systems}});
    ASSERT_TRUE(r.ok()) << app_error_display(r.error());
    EXPECT_EQ(rec::write_record(*r).dump(),
              R"({"text":"answer","model":"gm","inputTokens":11,"outputTokens":22})");
    const auto reqs = fake_.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const json& sent = reqs.back();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["host"], c.host);
    EXPECT_EQ(sent["path"], c.path);
    EXPECT_EQ(sent["query"], "");  // no key, no other pair
    EXPECT_EQ(sent["headers"].value("Content-Type", ""), "application/json");
    for (const auto& [name, value] : c.headers.items()) EXPECT_EQ(sent["headers"][name], value);
    // No key travels in a header its kind does not use.
    for (const char* h : {"authorization", "x-api-key", "x-goog-api-key"}) {
      if (!c.headers.contains(h)) {
        EXPECT_FALSE(sent["headers"].contains(h)) << h;
      }
    }
    EXPECT_EQ(test::ProviderFake::body_json(sent), c.body);
    // The f32 default widened as it is, not rounded to 0.4.
    EXPECT_NE(test::ProviderFake::body_text(sent).find("0.4000000059604645"), std::string::npos);
  }
}

// Options, system-turn edge cases and the Gemini model id, one kind at a time.
TEST_F(ProviderWire, ChatBodiesForOptionsAndSystemTurns) {
  fake_.set_routes(answer_routes());
  const auto sent_body = [&](const json& req) {
    auto r = chat(req);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : app_error_display(r.error()));
    return test::ProviderFake::body_json(fake_.requests().back());
  };
  const json user = {{"role", "user"}, {"content", "hi"}};
  const json system = {{"role", "system"}, {"content", "S"}};
  const json capital = {{"role", "System"}, {"content", "C"}};
  const json assistant = {{"role", "assistant"}, {"content", "yes"}};

  // Explicit options; a temperature of 0 stays 0.
  json b = sent_body({{"provider", "relay"},
                      {"model", ""},
                      {"messages", {user}},
                      {"temperature", 0},
                      {"maxTokens", 7},
                      {"feature", "draft"}});
  EXPECT_EQ(
      b,
      json({{"messages", {user}}, {"temperature", 0.0}, {"maxTokens", 7}, {"feature", "draft"}}));
  // The relay gets no model; the answer still echoes the request's (empty) one.
  EXPECT_FALSE(b.contains("model"));
  b = sent_body({{"provider", "openai"},
                 {"model", "m"},
                 {"messages", {user}},
                 {"temperature", 1.5},
                 {"maxTokens", 4294967295u}});
  EXPECT_EQ(b["temperature"], 1.5);
  EXPECT_EQ(b["max_tokens"], 4294967295u);
  // A temperature past the f32 range goes as null.
  b = sent_body(
      {{"provider", "openai"}, {"model", "m"}, {"messages", {user}}, {"temperature", 1e39}});
  EXPECT_TRUE(b["temperature"].is_null());
  // Ollama is never sent the token limit.
  b = sent_body(
      {{"provider", "ollama"}, {"model", "gm"}, {"messages", {user}}, {"maxTokens", 99999}});
  EXPECT_EQ(b["options"], json({{"temperature", 0.4f}}));

  // System turns only: empty turn lists plus the system text.
  b = sent_body({{"provider", "anthropic"}, {"model", "gm"}, {"messages", {system}}});
  EXPECT_EQ(b["messages"], json::array());
  EXPECT_EQ(b["system"], "S");
  b = sent_body({{"provider", "gemini"}, {"model", "gm"}, {"messages", {system}}});
  EXPECT_EQ(b["contents"], json::array());
  EXPECT_EQ(b["systemInstruction"], json({{"parts", {{{"text", "S"}}}}}));
  // No system turn, and "System" is none: no system members; Gemini says "user" for it and
  // "model" for the assistant.
  b = sent_body({{"provider", "anthropic"}, {"model", "gm"}, {"messages", {capital, user}}});
  EXPECT_FALSE(b.contains("system"));
  EXPECT_EQ(b["messages"], json({capital, user}));
  b = sent_body({{"provider", "gemini"}, {"model", "gm"}, {"messages", {capital, assistant}}});
  EXPECT_FALSE(b.contains("systemInstruction"));
  EXPECT_EQ(b["contents"][0]["role"], "user");
  EXPECT_EQ(b["contents"][1]["role"], "model");
  // An empty conversation goes as it is.
  b = sent_body({{"provider", "openai"}, {"model", "m"}, {"messages", json::array()}});
  EXPECT_EQ(b["messages"], json::array());

  // A typed "/", "?" or "#" stays inside the model's path segment.
  fake_.set_routes(
      {{"/v1beta/models/models%2Fx%3Fkey%3D1%23y:generateContent",
        answer_routes()["generativelanguage.googleapis.com/v1beta/models/gm:generateContent"]}});
  auto r = chat({{"provider", "gemini"}, {"model", "models/x?key=1#y"}, {"messages", {user}}});
  ASSERT_TRUE(r.ok()) << app_error_display(r.error());
  EXPECT_EQ(r->model, "models/x?key=1#y");
  EXPECT_EQ(fake_.requests().back()["query"], "");
}

// Answers without text, and every way a request can fail, with the texts the page sees.
TEST_F(ProviderWire, FailuresAndTheirTexts) {
  const json user = {{"role", "user"}, {"content", "hi"}};
  const json req = {{"provider", "openai"}, {"model", "m"}, {"messages", {user}}};
  const std::string url = "api.openai.com/v1/chat/completions";
  struct Case {
    json route;
    std::string starts;  // the error text begins so
  };
  const Case cases[] = {
      {{{"body", R"({"choices":[{"message":{"content":""}}]})"}},
       "llm error: the model returned an empty response"},
      {{{"body", R"({"choices":[]})"}}, "llm error: the model returned an empty response"},
      {test::ProviderFake::failure_route("not_json"), "llm error: bad response: "},
      {test::ProviderFake::failure_route("empty_2xx"), "llm error: bad response: "},
      {{{"status", 204}}, "llm error: bad response: "},
      {test::ProviderFake::failure_route("html_502"),
       "llm error: 502 Bad Gateway: <html><h1>Bad gateway</h1></html>"},
      {test::ProviderFake::failure_route("overloaded_529"),
       R"(llm error: 529 <unknown status code>: "Overloaded")"},
      {{{"status", 401},
        {"body", R"({"error":{"message":"Incorrect API key: )" + key("openai") + R"("}})"}},
       R"(llm error: 401 Unauthorized: "Incorrect API key: [key]")"},
      // A redirect is an answer: never followed, so the key stays where it was sent.
      {test::ProviderFake::failure_route("redirect_elsewhere"), "llm error: 302 Found: moved"},
      {test::ProviderFake::failure_route("close"), "llm error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    fake_.set_routes({{url, c.route}});
    const std::size_t before = fake_.requests().size();
    auto r = chat(req);
    ASSERT_FALSE(r.ok());
    const std::string text = app_error_display(r.error());
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_EQ(text.find(key("openai")), std::string::npos) << text;
    EXPECT_EQ(fake_.requests().size(), before + 1);
  }

  // A stalled provider ends at the overall limit.
  fake_.set_routes({{url, test::ProviderFake::failure_route("stall")}});
  LlmContext quick = ctx();
  quick.limits.chat = 1500ms;
  auto stalled = chat(req, quick);
  ASSERT_FALSE(stalled.ok());
  EXPECT_NE(app_error_display(stalled.error()).find("did not answer in time"), std::string::npos)
      << app_error_display(stalled.error());

  // Nobody listening, and a certificate nobody trusts: refused before any request.
  fake_.set_routes({{url, json{{"body", "{}"}}}});
  LlmContext nowhere = ctx();
  nowhere.connect_to = {"api.openai.com:443:127.0.0.1:" + std::to_string(closed_port())};
  auto refused = chat(req, nowhere);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(app_error_display(refused.error()).rfind("llm error: ", 0), 0u);
  const std::size_t before = fake_.requests().size();
  test::TempDir other;
  test::TestCa foreign(other.path(), {"api.openai.com"});
  ASSERT_TRUE(foreign.ok());
  {
    test::ScopedEnv distrust("SSL_CERT_FILE", foreign.ca_file().c_str());
    auto untrusted = chat(req);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(app_error_display(untrusted.error()).rfind("llm error: ", 0), 0u);
  }
  EXPECT_EQ(fake_.requests().size(), before);
}

// A refusal of many megabytes comes back as its first 120 characters, from chat and embeddings
// alike (the relay's usage is cut the same way below).
TEST_F(ProviderWire, HugeErrorBodiesAreCut) {
  test::TempDir dir;
  const auto huge = dir.path() / "huge.txt";
  std::ofstream(huge) << std::string(15u << 20, 'e');
  const auto huge_json = dir.path() / "huge.json";
  std::ofstream(huge_json) << R"({"error":{"message":")" << std::string(15u << 20, 'm') << R"("}})";
  const json req = {{"provider", "openai"},
                    {"model", "m"},
                    {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
  struct Case {
    json route;
    std::string text;
  };
  const Case cases[] = {
      {{{"status", 500}, {"body_file", huge.string()}},
       "llm error: 500 Internal Server Error: " + std::string(120, 'e')},
      {{{"status", 400}, {"body_file", huge_json.string()}},
       R"(llm error: 400 Bad Request: {"error":{"message":")" + std::string(99, 'm')},
      {{{"status", 400}, {"body", R"({"error":{"message":")" + std::string(300, 'm') + "\"}}"}},
       "llm error: 400 Bad Request: \"" + std::string(119, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    fake_.set_routes({{"api.openai.com/v1/chat/completions", c.route},
                      {"api.openai.com/v1/embeddings", c.route}});
    auto chatted = chat(req);
    ASSERT_FALSE(chatted.ok());
    EXPECT_EQ(app_error_display(chatted.error()), c.text);
    auto embedded = test::run_task(ai_embed(ctx(), "openai", {"t"}));
    ASSERT_FALSE(embedded.ok());
    EXPECT_EQ(app_error_display(embedded.error()), c.text);
  }
}

// A refusal quoting the key where the 120-character cut falls inside it: every request
// that carries a key or token takes it out of the whole answer first.
TEST_F(ProviderWire, AKeyAcrossTheCutIsTakenOutWhole) {
  const std::string lead(110, 'x');
  const auto refusal = [&](const std::string& provider) {
    return json{{"status", 400}, {"body", lead + key(provider) + " is not valid"}};
  };
  const std::string quoted = echoed_body(lead + "[key] is not valid", 120);
  fake_.set_routes({
      {"api.openai.com/v1/chat/completions", refusal("openai")},
      {"api.anthropic.com/v1/messages", refusal("anthropic")},
      {"generativelanguage.googleapis.com/v1beta/models/gm:generateContent", refusal("gemini")},
      {"api.openai.com/v1/embeddings", refusal("openai")},
      {"generativelanguage.googleapis.com/v1beta/models/gemini-embedding-001:batchEmbedContents",
       refusal("gemini")},
      {std::string(test::ProviderFake::kAppHost) + "/api/relay/usage", refusal("relay")},
  });
  const json user = {{"role", "user"}, {"content", "hi"}};
  for (const char* p : {"openai", "anthropic", "gemini"}) {
    SCOPED_TRACE(p);
    auto r = chat({{"provider", p}, {"model", "gm"}, {"messages", {user}}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_display(r.error()), "llm error: 400 Bad Request: " + quoted);
    if (std::string(p) == "anthropic") continue;
    auto e = test::run_task(ai_embed(ctx(), p, {"t"}));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(app_error_display(e.error()), "llm error: 400 Bad Request: " + quoted);
  }
  auto usage = test::run_task(ai_usage(ctx()));
  ASSERT_FALSE(usage.ok());
  EXPECT_EQ(app_error_display(usage.error()),
            "llm error: usage unavailable (400 Bad Request). " + quoted);
}

// A provider and the relay that write the request's key or token back in their refusal, in
// each form a careless service may use: the error shows none of it (taken out, or the answer
// not shown at all).
TEST_F(ProviderWire, KeysAndTokensEchoedInAnyFormNeverShow) {
  const std::string api_key = "sk-Q7x9LmP2-vR4tZ8wK1nB6cD3fG5hJ0";
  const std::string token = "rt_Vq3-Zx8Lp0Wm5Ny2Kb7Hc4Jd9Fg6Ts1";
  ASSERT_TRUE(creds_->set(slot::kAiKeyService, "openai", api_key).ok());
  ASSERT_TRUE(creds_->set(slot::kAiKeyService, "relay", token).ok());
  const json req = {{"provider", "openai"},
                    {"model", "m"},
                    {"messages", {{{"role", "user"}, {"content", "hi"}}}}};
  for (const auto& form : test::echo_forms()) {
    SCOPED_TRACE(form);
    const auto echo = [&form](const char* lead) {
      return json{{"status", 401},
                  {"echo", {{"form", form}, {"field", "authorization"}}},
                  {"body", std::string(lead) + "{echo}"}};
    };
    fake_.set_routes(
        {{"api.openai.com/v1/chat/completions", echo("Incorrect API key: ")},
         {std::string(test::ProviderFake::kAppHost) + "/api/relay/usage", echo("Unknown token ")}});
    const std::size_t before = fake_.echoes().size();
    auto chatted = chat(req);
    auto usage = test::run_task(ai_usage(ctx()));
    ASSERT_FALSE(chatted.ok());
    ASSERT_FALSE(usage.ok());
    const std::vector<std::string> echoes = fake_.echoes();
    ASSERT_EQ(echoes.size(), before + 2);
    const std::tuple<std::string, std::string, std::string> texts[] = {
        {app_error_display(chatted.error()),
         "llm error: 401 Unauthorized: ", "Incorrect API key: "},
        {app_error_display(usage.error()), "llm error: usage unavailable (401 Unauthorized). ",
         "Unknown token "}};
    for (const auto& [text, lead, quoted] : texts) {
      ASSERT_TRUE(text.starts_with(lead)) << text;
      const std::string rest = text.substr(lead.size());
      EXPECT_TRUE((rest.starts_with(quoted) && rest.find("[key]") != std::string::npos) ||
                  rest == kAnswerWithheld)
          << text;
      for (const auto& secret : {api_key, token})
        for (std::size_t i = before; i < echoes.size(); ++i)
          EXPECT_EQ(test::shown_piece(text, secret, echoes[i]), "") << text;
    }
  }
}

TEST_F(ProviderWire, KeysAreReadOnlyWhenNeededAndSentAsStored) {
  fake_.set_routes(answer_routes());
  const json user = {{"role", "user"}, {"content", "hi"}};
  // Unknown ids fail before any key is read or request sent.
  ASSERT_TRUE(creds_->remove(slot::kAiKeyService, "openai").ok());
  auto unknown = chat({{"provider", "OpenAI"}, {"model", "m"}, {"messages", {user}}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(app_error_display(unknown.error()), "llm error: unknown provider: OpenAI");
  auto missing = chat({{"provider", "openai"}, {"model", "m"}, {"messages", {user}}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(app_error_display(missing.error()), "llm error: no credentials configured for openai");
  // Without any credential store the answer is the same.
  LlmContext no_store = ctx();
  no_store.credentials = nullptr;
  auto none = chat({{"provider", "anthropic"}, {"model", "m"}, {"messages", {user}}}, no_store);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(app_error_display(none.error()), "llm error: no credentials configured for anthropic");
  EXPECT_TRUE(fake_.requests().empty());
  // Ollama needs none.
  auto local = chat({{"provider", "ollama"}, {"model", "gm"}, {"messages", {user}}}, no_store);
  ASSERT_TRUE(local.ok()) << app_error_display(local.error());
  // A blank key is sent as it is.
  ASSERT_TRUE(creds_->set(slot::kAiKeyService, "anthropic", "   ").ok());
  auto blank = chat({{"provider", "anthropic"}, {"model", "gm"}, {"messages", {user}}});
  ASSERT_TRUE(blank.ok()) << app_error_display(blank.error());
  // (The server reads header values without their surrounding blanks.)
  EXPECT_TRUE(fake_.requests().back()["headers"].contains("x-api-key"));
}

// A vector of the model's length: `head`, then zeros.
json model_values(const std::vector<double>& head, std::size_t length = 1536) {
  json v = json::array();
  for (double x : head) v.push_back(x);
  while (v.size() < length) v.push_back(0);
  return v;
}
json gemini_values(double first) {
  return model_values({first}, 768);
}

TEST_F(ProviderWire, EmbeddingsOfEachKind) {
  // Out of order: each vector goes to the text its index names.
  const std::string openai_answer = json{{"data",
                                          {{{"index", 1}, {"embedding", model_values({0.5, -1})}},
                                           {{"index", 0}, {"embedding", model_values({2, 3})}}}}}
                                        .dump();
  const json gemini_answer = {
      {"embeddings", {{{"values", gemini_values(0.25)}}, {{"values", gemini_values(1)}}}}};
  fake_.set_routes({
      {"api.openai.com/v1/embeddings", {{"body", openai_answer}}},
      {"api.deepseek.com/v1/embeddings", {{"body", openai_answer}}},
      {"openrouter.ai/api/v1/embeddings", {{"body", openai_answer}}},
      {"generativelanguage.googleapis.com/v1beta/models/gemini-embedding-001:batchEmbedContents",
       {{"body", gemini_answer.dump()}}},
  });
  const std::vector<std::string> texts = {"first", "second"};
  for (const char* p : {"openai", "deepseek", "openrouter"}) {
    SCOPED_TRACE(p);
    auto r = test::run_task(ai_embed(ctx(), p, texts));
    ASSERT_TRUE(r.ok()) << app_error_display(r.error());
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].size(), 1536u);
    EXPECT_EQ((*r)[1].size(), 1536u);
    EXPECT_EQ(std::vector<float>((*r)[0].begin(), (*r)[0].begin() + 3),
              (std::vector<float>{2, 3, 0}));
    EXPECT_EQ(std::vector<float>((*r)[1].begin(), (*r)[1].begin() + 3),
              (std::vector<float>{0.5, -1, 0}));
    const json sent = fake_.requests().back();
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + key(p));
    EXPECT_EQ(test::ProviderFake::body_json(sent),
              json({{"input", texts}, {"model", "text-embedding-3-small"}}));
  }
  auto g = test::run_task(ai_embed(ctx(), "gemini", texts));
  ASSERT_TRUE(g.ok()) << app_error_display(g.error());
  ASSERT_EQ(g->size(), 2u);  // Gemini's answer carries no index: its order is the texts'
  EXPECT_EQ((*g)[0].size(), 768u);
  EXPECT_EQ((*g)[0][0], 0.25f);
  EXPECT_EQ((*g)[1][0], 1.0f);
  const json sent = fake_.requests().back();
  EXPECT_EQ(sent["headers"]["x-goog-api-key"], key("gemini"));
  EXPECT_EQ(sent["query"], "");
  const auto one = [](const char* t) {
    return json{{"model", "models/gemini-embedding-001"},
                {"content", {{"parts", {{{"text", t}}}}}},
                {"outputDimensionality", 768}};
  };
  EXPECT_EQ(test::ProviderFake::body_json(sent),
            json({{"requests", {one("first"), one("second")}}}));
}

TEST_F(ProviderWire, EmbeddingFailures) {
  const std::string url = "api.openai.com/v1/embeddings";
  struct Case {
    const char* provider;
    std::vector<std::string> texts;
    const char* answer;  // from the openai or gemini route; null: no route needed
    const char* result;  // the vectors as JSON, or the error text
  };
  const char* kIncomplete = "llm error: provider returned an incomplete embedding batch";
  const char* kBadIndex =
      "llm error: provider returned an embedding batch with a missing, repeated or out-of-range "
      "index";
  const char* kNotFinite =
      "llm error: provider returned an embedding value that is not a finite number";
  const auto wrong_length = [](std::size_t got, std::size_t model) {
    return "llm error: provider returned a vector of length " + std::to_string(got) +
           ", not the model's " + std::to_string(model);
  };
  const auto openai_batch = [](const std::vector<json>& vectors) {
    json data = json::array();
    for (std::size_t i = 0; i < vectors.size(); ++i)
      data.push_back({{"index", i}, {"embedding", vectors[i]}});
    return json{{"data", data}}.dump();
  };
  const std::string largest = openai_batch({model_values({3.4028234e38})});
  std::string largest_read = "[[3.4028235e+38";
  for (int i = 1; i < 1536; ++i) largest_read += ",0.0";
  largest_read += "]]";
  const std::string all_short = openai_batch({json{1}, json{2}});
  const std::string one_short = openai_batch({model_values({1}), json{1, 2}});
  const std::string one_long = openai_batch({model_values({1}), model_values({1}, 1537)});
  const std::string short_1 = wrong_length(1, 1536), short_2 = wrong_length(2, 1536),
                    long_1537 = wrong_length(1537, 1536), gemini_2 = wrong_length(2, 768);
  const Case cases[] = {
      // No texts: no request, whatever the kind, once the id and key pass.
      {"relay", {}, nullptr, "[]"},
      {"anthropic", {}, nullptr, "[]"},
      {"ollama", {}, nullptr, "[]"},
      {"nope", {}, nullptr, "llm error: unknown provider: nope"},
      {"anthropic", {"t"}, nullptr, "llm error: anthropic has no embedding model"},
      {"ollama", {"t"}, nullptr, "llm error: ollama has no embedding model"},
      {"relay", {"t"}, nullptr, "llm error: relay has no embedding model"},
      {"openai",
       {"t"},
       R"({"data":{"0":{"embedding":[1]}}})",
       "llm error: no data in embeddings response"},
      {"openai", {"t"}, R"({"embeddings":[]})", "llm error: no data in embeddings response"},
      {"gemini",
       {"t"},
       R"({"embeddings":{"values":[1]}})",
       "llm error: no embeddings in batch response"},
      {"openai", {"a", "b"}, R"({"data":[{"index":0,"embedding":[1]}]})", kIncomplete},
      {"openai",
       {"a"},
       R"({"data":[{"index":0,"embedding":[1]},{"index":1,"embedding":[2]}]})",
       kIncomplete},
      {"openai", {"a"}, R"({"data":[{"index":0,"vector":[1]}]})", kIncomplete},
      {"openai", {"a"}, R"({"data":[{"index":0,"embedding":[]}]})", kIncomplete},
      {"gemini", {"a"}, R"({"embeddings":[{"values":[]}]})", kIncomplete},
      // Placed by index: each index once, each within the batch.
      {"openai", {"a"}, R"({"data":[{"embedding":[1]}]})", kBadIndex},
      {"openai", {"a"}, R"({"data":[{"index":"0","embedding":[1]}]})", kBadIndex},
      {"openai", {"a"}, R"({"data":[{"index":0.0,"embedding":[1]}]})", kBadIndex},
      {"openai", {"a"}, R"({"data":[{"index":1,"embedding":[1]}]})", kBadIndex},
      {"openai", {"a"}, R"({"data":[{"index":-1,"embedding":[1]}]})", kBadIndex},
      {"openai",
       {"a", "b"},
       R"({"data":[{"index":0,"embedding":[1]},{"index":0,"embedding":[2]}]})",
       kBadIndex},
      // Every value a finite 32-bit number; no element dropped.
      {"openai", {"a"}, R"({"data":[{"index":0,"embedding":[1,"x",3]}]})", kNotFinite},
      {"openai", {"a"}, R"({"data":[{"index":0,"embedding":[1,null]}]})", kNotFinite},
      {"openai", {"a"}, R"({"data":[{"index":0,"embedding":[1,1e39]}]})", kNotFinite},
      {"openai", {"a"}, R"({"data":[{"index":0,"embedding":[-1e39]}]})", kNotFinite},
      {"openai", {"a"}, largest.c_str(), largest_read.c_str()},
      // Every vector of the model's length (Gemini's the one asked for), also when a whole
      // batch agrees on another.
      {"openai", {"a", "b"}, all_short.c_str(), short_1.c_str()},
      {"openai", {"a", "b"}, one_short.c_str(), short_2.c_str()},
      {"openai", {"a", "b"}, one_long.c_str(), long_1537.c_str()},
      {"gemini", {"a"}, R"({"embeddings":[{"values":[1,2]}]})", gemini_2.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + (c.answer ? c.answer : ""));
    if (c.answer)
      fake_.set_routes({{url, {{"body", c.answer}}},
                        {"generativelanguage.googleapis.com/v1beta/models/"
                         "gemini-embedding-001:batchEmbedContents",
                         {{"body", c.answer}}}});
    const std::size_t before = fake_.requests().size();
    auto r = test::run_task(ai_embed(ctx(), c.provider, c.texts));
    EXPECT_EQ(r.ok() ? vectors_text(*r) : app_error_display(r.error()), c.result);
    EXPECT_EQ(fake_.requests().size(), before + (c.answer ? 1 : 0));
  }
  // A key is still needed for an empty batch; anthropic's missing key shows before its kind.
  for (const char* p : {"openai", "anthropic"})
    ASSERT_TRUE(creds_->remove(slot::kAiKeyService, p).ok());
  auto empty = test::run_task(ai_embed(ctx(), "openai", {}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(app_error_display(empty.error()), "llm error: no credentials configured for openai");
  auto anthropic = test::run_task(ai_embed(ctx(), "anthropic", {"t"}));
  ASSERT_FALSE(anthropic.ok());
  EXPECT_EQ(app_error_display(anthropic.error()),
            "llm error: no credentials configured for anthropic");
}

TEST_F(ProviderWire, RelayUsage) {
  const std::string url = "app.quordesk.com/api/relay/usage";
  const std::string long_body = std::string(119, 'x') + "\xE2\x82\xAC" + std::string(380, 'y');
  struct Case {
    json route;
    const char* result;
  };
  const Case cases[] = {
      {{{"body", R"({"overCap":false,"plan":"pro","status":"active","monthSpendMicros":1250000,
                     "capMicros":5000000,"extra":[1]})"}},
       R"({"plan":"pro","status":"active","monthSpendMicros":1250000,"capMicros":5000000,"overCap":false})"},
      {{{"body", R"({"plan":"p","status":"s","monthSpendMicros":-5,"overCap":true})"}},
       R"({"plan":"p","status":"s","monthSpendMicros":-5,"capMicros":null,"overCap":true})"},
      {{{"body",
         R"({"plan":"p","status":"s","monthSpendMicros":0,"capMicros":null,"overCap":false})"}},
       R"({"plan":"p","status":"s","monthSpendMicros":0,"capMicros":null,"overCap":false})"},
      {{{"body", R"({"plan":"p","status":"s","monthSpendMicros":0})"}},
       "llm error: error decoding response body: missing field `overCap`"},
      {{{"body", R"({"plan":"p","status":"s","monthSpendMicros":1.5,"overCap":false})"}},
       "llm error: error decoding response body: invalid type: floating point, expected i64"},
      {{{"body", R"({"plan":"p","plan":"q","status":"s","monthSpendMicros":1,"overCap":false})"}},
       "llm error: error decoding response body: duplicate field `plan`"},
      {{{"status", 401}, {"body", long_body}}, nullptr},  // checked below
      {{{"status", 503}}, "llm error: usage unavailable (503 Service Unavailable). "},
      {{{"status", 302}, {"headers", {{"Location", "https://elsewhere.example/"}}}},
       "llm error: usage unavailable (302 Found). "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    fake_.set_routes({{url, c.route}});
    auto r = test::run_task(ai_usage(ctx()));
    const std::string got = r.ok() ? rec::write_record(*r).dump() : app_error_display(r.error());
    if (c.result) {
      EXPECT_EQ(got, c.result);
    } else {
      // 120 characters of the body, the euro sign one of them.
      EXPECT_EQ(got, "llm error: usage unavailable (401 Unauthorized). " + std::string(119, 'x') +
                         "\xE2\x82\xAC");
    }
    const json sent = fake_.requests().back();
    EXPECT_EQ(sent["method"], "GET");
    EXPECT_EQ(sent["path"], "/api/relay/usage");
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + key("relay"));
  }
  fake_.set_routes({{url, {{"stall", true}}}});
  LlmContext quick = ctx();
  quick.limits.usage = 1500ms;
  auto stalled = test::run_task(ai_usage(quick));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(app_error_display(stalled.error()).rfind("llm error: couldn't reach Quor: ", 0), 0u);

  // No relay token: nothing is asked.
  ASSERT_TRUE(creds_->remove(slot::kAiKeyService, "relay").ok());
  const std::size_t before = fake_.requests().size();
  auto none = test::run_task(ai_usage(ctx()));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(app_error_display(none.error()), "llm error: no credentials configured for relay");
  EXPECT_EQ(fake_.requests().size(), before);
}

}  // namespace
}  // namespace qd::llm
