// The provider rules that need no server: the catalogue, system turns, reading answers and
// turning error answers into texts.
#include <gtest/gtest.h>

#include "integrations/llm/chat.hpp"
#include "integrations/llm/embeddings.hpp"
#include "integrations/llm/vectors_text.hpp"
#include "ipc/ipc_results.hpp"

namespace qd::llm {
namespace {

using nlohmann::json;

TEST(ProviderCatalogue, BasesKindsAndKeys) {
  struct Case {
    const char* id;
    const char* base;
    WireKind kind;
    bool needs_key;
  };
  const Case cases[] = {
      {"relay", "https://app.example.test/api/relay", WireKind::Relay, true},
      {"anthropic", "https://api.anthropic.com/v1", WireKind::Anthropic, true},
      {"openai", "https://api.openai.com/v1", WireKind::OpenAiCompatible, true},
      {"gemini", "https://generativelanguage.googleapis.com/v1beta", WireKind::Gemini, true},
      {"deepseek", "https://api.deepseek.com/v1", WireKind::OpenAiCompatible, true},
      {"openrouter", "https://openrouter.ai/api/v1", WireKind::OpenAiCompatible, true},
      {"ollama", "http://127.0.0.1:11434", WireKind::Ollama, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto e = provider_endpoint(c.id, "https://app.example.test");
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e->base, c.base);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->needs_key, c.needs_key);
  }
  for (const char* id : {"OpenAI", " openai", "", "openai ", "mistral"}) {
    auto e = provider_endpoint(id, "https://app.example.test");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(app_error_display(e.error()), std::string("llm error: unknown provider: ") + id);
  }
  auto huge = provider_endpoint(std::string(10 << 20, 'p'), "https://app.example.test");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(app_error_display(huge.error()), "llm error: unknown provider: pppppppp…");
}

std::vector<ChatMessage> turns(std::initializer_list<std::pair<const char*, const char*>> list) {
  std::vector<ChatMessage> out;
  for (const auto& [role, content] : list) out.push_back({role, content});
  return out;
}

TEST(SplitSystemPrompt, JoinsSystemTurnsAndKeepsTheRest) {
  struct Case {
    std::vector<ChatMessage> in;
    std::string system;
    std::size_t rest;
  };
  const Case cases[] = {
      {turns({{"system", "A"}, {"user", "hi"}, {"system", "B"}}), "A\n\nB", 1},
      {turns({{"system", "A"}, {"system", "B"}}), "A\n\nB", 0},
      {turns({{"user", "hi"}, {"assistant", "yo"}}), "", 2},
      {turns({{"System", "not one"}, {"user", "hi"}}), "", 2},
      {turns({{"system", ""}, {"system", "A"}}), "A", 0},
      {turns({{"system", "A"}, {"system", ""}}), "A\n\n", 0},
      {{}, "", 0},
  };
  for (const auto& c : cases) {
    auto [system, rest] = split_system_prompt(c.in);
    EXPECT_EQ(system, c.system);
    EXPECT_EQ(rest.size(), c.rest);
  }
  auto [s, rest] = split_system_prompt(turns({{"user", "1"}, {"system", "x"}, {"assistant", "2"}}));
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].content, "1");
  EXPECT_EQ(rest[1].role, "assistant");
}

// Every answer shape with the text and counts in place, then the same paths holding each
// other JSON type.
TEST(ChatAnswers, EachKindReadsItsPaths) {
  struct Case {
    WireKind kind;
    const char* answer;
    const char* text;
    std::optional<std::uint64_t> in, out;
  };
  const std::optional<std::uint64_t> none;
  const Case cases[] = {
      {WireKind::Relay, R"({"text":"hi","inputTokens":3,"outputTokens":4})", "hi", 3, 4},
      {WireKind::Anthropic,
       R"({"content":[{"type":"tool"},{"text":"first"},{"text":"second"}],
           "usage":{"input_tokens":5,"output_tokens":6}})",
       "first", 5, 6},
      {WireKind::Anthropic, R"({"content":[{"text":""},{"text":"later"}]})", "", none, none},
      {WireKind::OpenAiCompatible,
       R"({"choices":[{"message":{"content":"ok"}},{"message":{"content":"no"}}],
           "usage":{"prompt_tokens":1,"completion_tokens":2}})",
       "ok", 1, 2},
      {WireKind::Gemini,
       R"({"candidates":[{"content":{"parts":[{"thought":true},{"text":"two"},{"text":"three"}]}}],
           "usageMetadata":{"promptTokenCount":7,"candidatesTokenCount":8}})",
       "two", 7, 8},
      {WireKind::Ollama, R"({"message":{"content":"  "},"prompt_eval_count":9,"eval_count":0})",
       "  ", 9, 0},
      // Counts: negative, fraction, string, too large, null.
      {WireKind::Relay, R"({"text":"t","inputTokens":-1,"outputTokens":1.5})", "t", none, none},
      {WireKind::Relay, R"({"text":"t","inputTokens":"3","outputTokens":null})", "t", none, none},
      {WireKind::Relay, R"({"text":"t","inputTokens":18446744073709551615,
                            "outputTokens":18446744073709551616})",
       "t", 18446744073709551615ull, none},
      // Texts of other types, and paths through the wrong types.
      {WireKind::Relay, R"({"text":5})", "", none, none},
      {WireKind::Relay, R"({"text":null})", "", none, none},
      {WireKind::Relay, R"(["text"])", "", none, none},
      {WireKind::Relay, R"("text")", "", none, none},
      {WireKind::Anthropic, R"({"content":{"text":"x"}})", "", none, none},
      {WireKind::Anthropic, R"({"content":[{"text":true}],"usage":[1]})", "", none, none},
      {WireKind::OpenAiCompatible, R"({"choices":[]})", "", none, none},
      {WireKind::OpenAiCompatible, R"({"choices":{"0":{"message":{"content":"x"}}}})", "", none,
       none},
      {WireKind::OpenAiCompatible, R"({"choices":[{"message":{"content":["x"]}}]})", "", none,
       none},
      {WireKind::Gemini, R"({"candidates":[{"content":{"parts":"x"}}]})", "", none, none},
      {WireKind::Ollama, R"({"message":"x","eval_count":false})", "", none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const ChatResponse r = read_chat_answer(c.kind, json::parse(c.answer));
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.input_tokens, c.in);
    EXPECT_EQ(r.output_tokens, c.out);
  }
}

TEST(ProviderErrors, StatusThenTheErrorMessageOrTheBody) {
  struct Case {
    long status;
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {401, R"({"error":{"message":"Invalid API key","type":"auth"}})",
       R"(401 Unauthorized: "Invalid API key")"},
      {404, R"({"error":"model not found"})", R"(404 Not Found: "model not found")"},
      {400, R"({"error":{"type":"x","code":4}})", R"(400 Bad Request: {"code":4,"type":"x"})"},
      {400, R"({"error":null})", "400 Bad Request: null"},
      {400, R"({"error":["a",1]})", R"(400 Bad Request: ["a",1])"},
      {400, R"({"error":{"message":{"k":"v"}}})", R"(400 Bad Request: {"k":"v"})"},
      {429, R"({"error":{"message":"slow \"down\"\n"}})",
       R"(429 Too Many Requests: "slow \"down\"\n")"},
      {502, "<html><body>Bad gateway</body></html>",
       "502 Bad Gateway: <html><body>Bad gateway</body></html>"},
      {500, R"({"detail":"oops"})", R"(500 Internal Server Error: {"detail":"oops"})"},
      {500, R"([{"error":"in a list"}])", R"(500 Internal Server Error: [{"error":"in a list"}])"},
      {529, R"({"error":{"message":"overloaded"}})", R"(529 <unknown status code>: "overloaded")"},
      {503, "", "503 Service Unavailable: "},
      {302, "", "302 Found: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(provider_error_message(c.status, c.body), c.text);
  }
}

TEST(ProviderErrors, KeysNeverShow) {
  EXPECT_EQ(without_key("bad key sk-123 (sk-123)", "sk-123"), "bad key [key] ([key])");
  EXPECT_EQ(without_key("nothing here", "sk-123"), "nothing here");
  EXPECT_EQ(without_key("a b", " "), "a b");
  EXPECT_EQ(without_key("x", ""), "x");
  EXPECT_EQ(without_key("kk", "k"), "[key][key]");
}

TEST(EmbeddingVectors, FiniteNumbersOnly) {
  EXPECT_EQ(read_vector(nullptr).value(), std::vector<float>{});
  const json v = json::parse(R"([1, 0.5, -3, 0])");
  EXPECT_EQ(read_vector(&v).value(), (std::vector<float>{1.0f, 0.5f, -3.0f, 0.0f}));
  for (const char* bad : {R"([1, "2"])", "[null]", "[[4]]", "[1e39]", "[true]"}) {
    const json b = json::parse(bad);
    EXPECT_FALSE(read_vector(&b).ok()) << bad;
  }
  const json obj = json::parse(R"({"0":1})");
  EXPECT_TRUE(read_vector(&obj).value().empty());
  // Written as the floats they are, in their shortest form.
  EXPECT_EQ(
      vectors_text({{0.1f, -1.0f, 1e-45f, 3.4028235e38f, std::numeric_limits<float>::infinity()}}),
      "[[0.1,-1.0,1e-45,3.4028235e+38,null]]");
  const json back = json::parse(vectors_text({{0.3f, 0.7f, 1.0f / 3}}));
  EXPECT_EQ(read_vector(&back[0]).value(), (std::vector<float>{0.3f, 0.7f, 1.0f / 3}));
}

}  // namespace
}  // namespace qd::llm
