#pragma once
// The one way a model request goes out and its answer comes back: no redirects (a 3xx is an
// error status, so a key never travels to where one points), an overall time limit, and
// error texts that never show the key.
#include <chrono>
#include <string>
#include <string_view>

#include "integrations/llm/providers.hpp"
#include "lib/json.hpp"
#include "net/http_client.hpp"

namespace qd::llm {

// A request to a provider. With a body it is sent as JSON (POST); without, as a GET.
net::HttpRequest provider_http_request(const LlmContext& ctx, std::string url, net::Headers headers,
                                       const OJson* body, std::chrono::milliseconds total);

// The text with every written form of the key (without_secrets) shown "[key]"; a blank key
// hides nothing.
std::string without_key(std::string text, std::string_view key);

// An answer to a request that carried the key, quoted in an error (quoted_answer: the key
// taken out of all of it, "[key]", before it is cut).
std::string quoted_key_answer(std::string_view body, std::string_view key);

// The body as text, every malformed UTF-8 byte replaced by U+FFFD.
std::string lossy_text(std::string_view body);

// "{status}: {message}" for an answer outside 2xx: the "error" member's "message" (or the
// member itself) as compact JSON when the body is a JSON object holding one, else the body;
// the message as an answer to a request with the key is quoted (quoted_answer: the key taken
// out of all of it, "[key]", before it is cut).
std::string provider_error_message(long status, std::string_view body, std::string_view key = {});

// Sends the request and reads a 2xx answer as JSON. Every failure is an Llm error: the
// client's text, "bad response: {detail}" for a 2xx that is no JSON (the parser's words
// without what it quotes of the answer, when a key was sent), or the error message.
rt::Task<Result<Json>> send_provider_request(net::HttpRequest req, std::string key);

}  // namespace qd::llm
