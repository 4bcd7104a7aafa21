#pragma once
// Chat completion: one provider-neutral request turned into the provider's own request
// shape, sent once, and its answer read back into text and token counts.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integrations/llm/provider_request.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"

namespace qd::llm {

struct ChatResponse {
  std::string text;
  std::string model;  // the request's, whatever the provider reports
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
};

// The system turns' contents joined by a blank line, and the other turns in order. Only the
// exact role "system" is a system turn.
std::pair<std::string, std::vector<ChatMessage>> split_system_prompt(
    const std::vector<ChatMessage>& messages);

// The provider's request for `req` (defaults filled in), with the key where its kind wants it.
net::HttpRequest chat_http_request(const LlmContext& ctx, const ProviderEndpoint& endpoint,
                                   const std::string& key, const ChatRequest& req);

// Text and token counts from the provider's answer; an absent or ill-typed text is empty.
ChatResponse read_chat_answer(WireKind kind, const Json& answer);

rt::Task<Result<ChatResponse>> ai_chat(LlmContext ctx, ChatRequest req);

}  // namespace qd::llm

QD_RECORD(qd::llm::ChatResponse, "ChatResponse",
          {field("text", &llm::ChatResponse::text), field("model", &llm::ChatResponse::model),
           field("inputTokens", &llm::ChatResponse::input_tokens, O),
           field("outputTokens", &llm::ChatResponse::output_tokens, O)})
