#pragma once
// The model providers as one local fake: the HTTP fake with a certificate for the providers'
// real API host names and the maker's app server, reached through the HTTP client's connect-to
// hook, and Ollama's loopback address and port sent to its plain port. Host, SNI and the
// certificate check keep the real names.
//
//   ProviderFake p;                        // routes keyed "host/path" or "/path"
//   p.set_routes({{"api.openai.com/v1/chat/completions", {{"body", R"({...})"}}}});
//   ctx.connect_to = p.connect_to();       // or QD_CONNECT_TO=p.connect_to_env() for qd-invoke
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "support/http_fake.hpp"

namespace qd::test {

class ProviderFake {
 public:
  // The maker's app server as the tests name it (QD_APP_ORIGIN for qd-invoke).
  static constexpr const char* kAppHost = "app.quordesk.com";
  static constexpr const char* kAppOrigin = "https://app.quordesk.com";

  static const std::vector<std::string>& https_hosts() {
    static const std::vector<std::string> hosts = {
        kAppHost,           "api.anthropic.com",
        "api.openai.com",   "generativelanguage.googleapis.com",
        "api.deepseek.com", "openrouter.ai"};
    return hosts;
  }

  ProviderFake() : http_(https_hosts()) {}

  bool ok() const { return http_.ok(); }
  std::string ca_file() const { return http_.ca_file(); }
  void set_routes(const nlohmann::json& routes) { http_.set_routes(routes); }
  std::vector<nlohmann::json> requests() const { return http_.requests(); }
  std::vector<std::string> echoes() const { return http_.echoes(); }

  std::vector<std::string> connect_to() const {
    auto out = http_.connect_to(https_hosts());
    out.push_back("127.0.0.1:11434:127.0.0.1:" + std::to_string(http_.http_port()));
    return out;
  }
  std::string connect_to_env() const {
    std::string all;
    for (const auto& e : connect_to()) all += (all.empty() ? "" : ",") + e;
    return all;
  }

  // Every provider's chat address ("host/path") answering `text`, 11 prompt and 22 answer
  // tokens in its own shape; Gemini's for the model `gemini_model`.
  static nlohmann::json chat_routes(const std::string& text,
                                    const std::string& gemini_model = "gm") {
    const auto ok = [](const nlohmann::json& body) {
      return nlohmann::json{{"status", 200}, {"body", body.dump()}};
    };
    const nlohmann::json openai = {
        {"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}},
        {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 22}}}};
    return {
        {std::string(kAppHost) + "/api/relay/chat",
         ok({{"text", text}, {"inputTokens", 11}, {"outputTokens", 22}})},
        {"api.anthropic.com/v1/messages",
         ok({{"content", {{{"type", "text"}, {"text", text}}}},
             {"usage", {{"input_tokens", 11}, {"output_tokens", 22}}}})},
        {"api.openai.com/v1/chat/completions", ok(openai)},
        {"api.deepseek.com/v1/chat/completions", ok(openai)},
        {"openrouter.ai/api/v1/chat/completions", ok(openai)},
        {"generativelanguage.googleapis.com/v1beta/models/" + gemini_model + ":generateContent",
         ok({{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}},
             {"usageMetadata", {{"promptTokenCount", 11}, {"candidatesTokenCount", 22}}}})},
        {"127.0.0.1/api/chat", ok({{"message", {{"role", "assistant"}, {"content", text}}},
                                   {"prompt_eval_count", 11},
                                   {"eval_count", 22}})},
    };
  }

  // Answers that go wrong, by name, for any route: a stall, a connection closed without an
  // answer, a 2xx that is no JSON or empty, an HTML 502, a 529 (no standard phrase), and a
  // 302 to another host.
  static nlohmann::json failure_route(const std::string& name) {
    if (name == "stall") return {{"stall", true}};
    if (name == "close") return {{"close", true}};
    if (name == "not_json") return {{"status", 200}, {"body", "not json"}};
    if (name == "empty_2xx") return {{"status", 200}, {"body", ""}};
    if (name == "html_502") return {{"status", 502}, {"body", "<html><h1>Bad gateway</h1></html>"}};
    if (name == "overloaded_529")
      return {{"status", 529}, {"body", R"({"error":{"message":"Overloaded"}})"}};
    if (name == "redirect_elsewhere")
      return {{"status", 302},
              {"headers", {{"Location", "https://api.anthropic.com/v1/messages"}}},
              {"body", "moved"}};
    ADD_FAILURE() << "no failure route named " << name;
    return nlohmann::json::object();
  }

  // A recorded request's body as text, and as JSON (discarded when it is none).
  static std::string body_text(const nlohmann::json& request) {
    return b64_decode(request.value("body_b64", ""));
  }
  static nlohmann::json body_json(const nlohmann::json& request) {
    return nlohmann::json::parse(body_text(request), nullptr, false);
  }

 private:
  HttpFake http_;
};

}  // namespace qd::test
