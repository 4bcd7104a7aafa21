/*
 * Fetches the relay plan's usage with one GET and reads it into a record. It calls net::send
 * directly instead of send_provider_request, because it words its errors differently and reads the
 * body more strictly. The token is handed to the step that cleans each error text made from the
 * exchange.
 */
#include "integrations/llm/relay_usage.hpp"

#include "lib/secret_text.hpp"
#include "lib/unicode_text.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::llm {

namespace {

// Refusing duplicates takes both steps: the parser marks repeated members and the reader then
// rejects them. A body with two "plan" members is an error, not a silent choice of one.
Result<RelayUsage> read_usage(std::string_view body) {
  auto doc = rec::parse_json_marking_duplicates(body);
  if (!doc) return std::move(doc).error();
  return rec::read_record<RelayUsage>(*doc, rec::ReadOptions{.refuse_duplicates = true});
}

}  // namespace

rt::Task<Result<RelayUsage>> ai_usage(LlmContext ctx) {
  auto reading = provider_key(ctx.credentials, "relay");
  auto token = co_await std::move(reading);
  if (!token) co_return std::move(token).error();
  auto relay = provider_endpoint("relay", ctx.app_origin);
  if (!relay) co_return std::move(relay).error();

  auto req =
      provider_http_request(ctx, relay->base + "/usage", {{"authorization", "Bearer " + *token}},
                            nullptr, ctx.limits.usage);
  auto sending = net::send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer)
    co_return AppError::llm(without_key("couldn't reach Quor: " + answer.error().text, *token));
  if (answer->status < 200 || answer->status > 299)
    co_return AppError::llm("usage unavailable (" + net::status_text(answer->status) + "). " +
                            quoted_key_answer(answer->body, *token));
  auto usage = read_usage(answer->body);
  if (!usage)
    co_return AppError::llm("error decoding response body: " +
                            reading_error(usage.error().text, {*token}));
  co_return std::move(*usage);
}

}  // namespace qd::llm
