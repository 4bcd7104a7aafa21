/*
 * Builds the HTTP requests to model providers, sends them and turns the answers into JSON or an
 * error text without the key. provider_http_request sets the method, headers and limits;
 * send_provider_request parses a 2xx answer and leaves the wording of other statuses to
 * provider_error_message. The key passed for sending must be the one in the headers, as it is what
 * the error texts are searched for.
 */
#include "integrations/llm/provider_request.hpp"

#include <algorithm>

#include "lib/json_depth.hpp"
#include "lib/secret_text.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::llm {

namespace {
constexpr std::size_t kReadErrorBodyBytes = 64u << 10;
}  // namespace

net::HttpRequest provider_http_request(const LlmContext& ctx, std::string url, net::Headers headers,
                                       const OJson* body, std::chrono::milliseconds total) {
  net::HttpRequest req;
  req.url = std::move(url);
  if (body) {
    req.method = "POST";
    req.headers.emplace_back("Content-Type", "application/json");
    // Compact output. The replace handler matters: by default dump throws on malformed UTF-8,
    // which a user's text may contain.
    req.body = body->dump(-1, ' ', false, OJson::error_handler_t::replace);
  }
  for (auto& h : headers) req.headers.push_back(std::move(h));
  req.max_redirects = 0;
  req.carries_secret = true;
  req.connect_to = ctx.connect_to;
  // Kept to the millisecond, while the low-speed time below counts whole seconds: 1500 ms becomes
  // 2 s, and 200 ms becomes 1 s instead of 0.
  req.limits.total = total;
  // Nothing arrives while the model works, so only the overall limit applies.
  req.limits.low_speed_time =
      std::chrono::ceil<std::chrono::seconds>(std::max(total, std::chrono::milliseconds(1000)));
  return req;
}

std::string without_key(std::string text, std::string_view key) {
  return without_secrets(std::move(text), {std::string(key)}, "[key]");
}

std::string quoted_key_answer(std::string_view body, std::string_view key) {
  return quoted_answer(body, {std::string(key)}, kEchoedBodyCodePoints, "[key]");
}

std::string lossy_text(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(body, i, len);
    append_utf8_or_replacement(out, static_cast<std::uint32_t>(c));
    i += len;
  }
  return out;
}

std::string provider_error_message(long status, std::string_view body, std::string_view key) {
  // The fallback: the whole body is quoted unless an "error" member is found below.
  std::string message(body);
  // A message worth reading is short; a larger body is only quoted.
  if (body.size() <= kReadErrorBodyBytes) {
    // Malformed bytes are replaced first, since the parser would otherwise reject the whole body
    // and its message would be lost.
    auto doc = parse_json_bounded(lossy_text(body));
    if (doc && doc->is_object()) {
      if (auto err = doc->find("error"); err != doc->end()) {
        const Json* shown = &*err;
        if (err->is_object())
          if (auto m = err->find("message"); m != err->end()) shown = &*m;
        // Dumping works for any JSON type, so an "error" that is a number or a list can be shown
        // too; a string keeps its quotes.
        message = shown->dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
  }
  return net::status_text(status) + ": " + quoted_key_answer(message, key);
}

rt::Task<Result<Json>> send_provider_request(net::HttpRequest req, std::string key) {
  auto sending = net::send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return AppError::llm(without_key(answer.error().text, key));
  if (answer->status >= 200 && answer->status <= 299) {
    // Parsed as it arrived, without the repair that an error body gets.
    auto doc = parse_json_bounded(answer->body);
    if (!doc) co_return AppError::llm("bad response: " + reading_error(doc.error().text, {key}));
    co_return std::move(*doc);
  }
  co_return AppError::llm(provider_error_message(answer->status, answer->body, key));
}

}  // namespace qd::llm
