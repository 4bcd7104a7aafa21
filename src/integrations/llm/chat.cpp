/*
 * Turns one provider-neutral chat request into the HTTP request of the endpoint's API family, and
 * that family's answer back into one common shape. ai_chat drives the whole path: it resolves the
 * endpoint, fetches the key, builds the request, sends it and reads the answer, and it stops at
 * the first failure. Building and reading both switch on the same WireKind, so a new kind needs a
 * case in each. No state is kept between calls.
 */
#include "integrations/llm/chat.hpp"

#include <cmath>

#include "integrations/llm/answer_paths.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::llm {

namespace {

// The defaults fill in only for an unset value: value_or looks at presence, so an explicit
// temperature of 0 goes out as 0.
constexpr float kDefaultTemperature = 0.4f;
constexpr std::uint32_t kDefaultMaxTokens = 1024;

// The 32-bit value widened (0.4 goes out as 0.4000000059604645); null when not finite.
OJson temperature_json(float t) {
  if (!std::isfinite(t)) return OJson(nullptr);
  return OJson(static_cast<double>(t));
}

OJson message_json(const ChatMessage& m) {
  OJson o = OJson::object();
  o["role"] = m.role;
  o["content"] = m.content;
  return o;
}

OJson messages_json(const std::vector<ChatMessage>& list) {
  OJson a = OJson::array();
  for (const auto& m : list) a.push_back(message_json(m));
  return a;
}

// Gemini's wrapping of a plain text, [{"text": text}], used both for a turn and for the system
// instruction.
OJson text_parts(const std::string& text) {
  OJson part = OJson::object();
  part["text"] = text;
  return OJson::array({part});
}

std::string bearer(const std::string& key) {
  return "Bearer " + key;
}

}  // namespace

std::pair<std::string, std::vector<ChatMessage>> split_system_prompt(
    const std::vector<ChatMessage>& messages) {
  std::pair<std::string, std::vector<ChatMessage>> out;
  // References into `out`, so filling them fills the pair that is returned.
  auto& [system, rest] = out;
  for (const auto& m : messages) {
    if (m.role != "system") {
      rest.push_back(m);
      continue;
    }
    // The blank line goes in front of a later turn, not behind an earlier one: "A" and "B" give
    // "A\n\nB", a single turn stays as it is, and an empty first turn leaves no leading blank
    // line.
    if (!system.empty()) system += "\n\n";
    system += m.content;
  }
  return out;
}

net::HttpRequest chat_http_request(const LlmContext& ctx, const ProviderEndpoint& endpoint,
                                   const std::string& key, const ChatRequest& req) {
  const OJson temperature = temperature_json(req.temperature.value_or(kDefaultTemperature));
  const std::uint32_t max_tokens = req.max_tokens.value_or(kDefaultMaxTokens);
  // Ollama has a longer limit of its own, since a local model can take far longer to finish.
  const auto total = endpoint.kind == WireKind::Ollama ? ctx.limits.ollama_chat : ctx.limits.chat;
  OJson body = OJson::object();
  switch (endpoint.kind) {
    case WireKind::Relay:
      body["messages"] = messages_json(req.messages);
      body["temperature"] = temperature;
      body["maxTokens"] = max_tokens;
      body["feature"] = req.feature.value_or("chat");
      return provider_http_request(ctx, endpoint.base + "/chat", {{"authorization", bearer(key)}},
                                   &body, total);
    case WireKind::Anthropic: {
      // This API takes the system prompt as a top-level member and not as a turn, so it is split
      // off first. Without any system text the member is left out.
      auto [system, rest] = split_system_prompt(req.messages);
      body["model"] = req.model;
      body["max_tokens"] = max_tokens;
      body["temperature"] = temperature;
      body["messages"] = messages_json(rest);
      if (!system.empty()) body["system"] = system;
      return provider_http_request(ctx, endpoint.base + "/messages",
                                   {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}}, &body,
                                   total);
    }
    case WireKind::OpenAiCompatible:
      body["model"] = req.model;
      body["messages"] = messages_json(req.messages);
      body["temperature"] = temperature;
      body["max_tokens"] = max_tokens;
      return provider_http_request(ctx, endpoint.base + "/chat/completions",
                                   {{"authorization", bearer(key)}}, &body, total);
    case WireKind::Gemini: {
      auto [system, rest] = split_system_prompt(req.messages);
      OJson contents = OJson::array();
      for (const auto& m : rest) {
        OJson turn = OJson::object();
        // Gemini calls the assistant "model". Whatever else is left after the split, an unknown
        // role included, goes out as "user".
        turn["role"] = m.role == "assistant" ? "model" : "user";
        turn["parts"] = text_parts(m.content);
        contents.push_back(std::move(turn));
      }
      body["contents"] = std::move(contents);
      OJson config = OJson::object();
      config["temperature"] = temperature;
      config["maxOutputTokens"] = max_tokens;
      // A budget of 0 asks the model to answer without a thinking phase.
      config["thinkingConfig"] = OJson{{"thinkingBudget", 0}};
      body["generationConfig"] = std::move(config);
      if (!system.empty()) body["systemInstruction"] = OJson{{"parts", text_parts(system)}};
      // The model id is one path segment, whatever the user typed; the key goes in a header
      // so that no address carries it.
      return provider_http_request(
          ctx, endpoint.base + "/models/" + net::url_encode(req.model) + ":generateContent",
          {{"x-goog-api-key", key}}, &body, total);
    }
    case WireKind::Ollama:
      body["model"] = req.model;
      body["messages"] = messages_json(req.messages);
      // Ollama streams by default, as a series of JSON objects; the answer is parsed as one
      // document, so streaming has to be off.
      body["stream"] = false;
      body["options"] = OJson{{"temperature", temperature}};
      return provider_http_request(ctx, endpoint.base + "/api/chat", {}, &body, total);
  }
  // Each case above returns, so this is reached only with a value that is no enumerator.
  return {};
}

// The cases only locate the text and read the counts. The single check after the switch handles a
// missing or non-string text for all kinds alike, so a new case needs none of its own.
ChatResponse read_chat_answer(WireKind kind, const Json& a) {
  ChatResponse r;
  const Json* text = nullptr;
  switch (kind) {
    case WireKind::Relay:
      text = member(&a, "text");
      r.input_tokens = count_at(member(&a, "inputTokens"));
      r.output_tokens = count_at(member(&a, "outputTokens"));
      break;
    case WireKind::Anthropic:
      text = first_text(member(&a, "content"));
      r.input_tokens = count_at(member(member(&a, "usage"), "input_tokens"));
      r.output_tokens = count_at(member(member(&a, "usage"), "output_tokens"));
      break;
    case WireKind::OpenAiCompatible:
      text = member(member(first_element(member(&a, "choices")), "message"), "content");
      r.input_tokens = count_at(member(member(&a, "usage"), "prompt_tokens"));
      r.output_tokens = count_at(member(member(&a, "usage"), "completion_tokens"));
      break;
    case WireKind::Gemini:
      text =
          first_text(member(member(first_element(member(&a, "candidates")), "content"), "parts"));
      r.input_tokens = count_at(member(member(&a, "usageMetadata"), "promptTokenCount"));
      r.output_tokens = count_at(member(member(&a, "usageMetadata"), "candidatesTokenCount"));
      break;
    case WireKind::Ollama:
      text = member(member(&a, "message"), "content");
      r.input_tokens = count_at(member(&a, "prompt_eval_count"));
      r.output_tokens = count_at(member(&a, "eval_count"));
      break;
  }
  // With "content": null, for example, the text stays empty, which ai_chat then reports as an
  // error.
  if (text && text->is_string()) r.text = text->get<std::string>();
  return r;
}

// The parameters are taken by value so that they live in the coroutine's frame; a reference could
// dangle once the call is suspended.
rt::Task<Result<ChatResponse>> ai_chat(LlmContext ctx, ChatRequest req) {
  auto endpoint = provider_endpoint(req.provider, ctx.app_origin);
  if (!endpoint) co_return std::move(endpoint).error();
  auto reading = key_for(ctx.credentials, endpoint->needs_key, req.provider);
  auto key = co_await std::move(reading);
  if (!key) co_return std::move(key).error();
  // The key goes along twice: inside the request's headers, and by itself so that it can be found
  // and taken out of error texts. For an endpoint that needs no key it is empty.
  auto sending = send_provider_request(chat_http_request(ctx, *endpoint, *key, req), *key);
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::move(answer).error();
  ChatResponse r = read_chat_answer(endpoint->kind, *answer);
  // A 2xx answer without usable text counts as a failure, so a caller never gets a successful but
  // empty response.
  if (r.text.empty()) co_return AppError::llm("the model returned an empty response");
  r.model = req.model;
  co_return r;
}

}  // namespace qd::llm
