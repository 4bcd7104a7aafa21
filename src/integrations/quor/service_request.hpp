#pragma once
// Requests to the maker's services: the base address, values placed into queries, the
// headers, and the status and answer texts their messages carry.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/quor/quor_context.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "net/http_client.hpp"

namespace qd {

inline constexpr const char* kInsecureServiceAddress =
    "The service address must start with https://.";

// White space off both ends, then every trailing "/".
std::string normalize_base_url(std::string_view address);

// The normalised base of a service's address. Passwords and tokens travel only over https,
// or plain http to this machine (127.0.0.1, ::1, localhost).
Result<std::string> service_base(std::string_view address);

// A query value: letters, digits and "@_~-." as they are, every other byte as %XX.
std::string escape_query_value(std::string_view value);

// Ids the services give their agents and leads: not empty, hexadecimal digits and "-" only,
// so they go into an address unescaped.
bool is_service_id(std::string_view id);

// "Connect your Quor Agents account first — Outreach → Connect."
extern const char* const kConnectAgentsFirst;

struct ServiceRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> apikey;        // publishable key of the service
  std::optional<std::string> access_token;  // sent as a bearer token
  std::optional<std::string> prefer;
  std::optional<Json> json_body;       // sent as application/json
  std::chrono::milliseconds limit{0};  // zero: the context's request limit
};

// The request's secrets: its key, its token and the body's members named like secrets.
std::vector<std::string> request_secrets(const ServiceRequest& r);

// Sends it through the one HTTP client, no redirect followed. A transport failure is the
// client's own text, unprefixed. The request's secrets are taken out of both that text and a
// refusal's whole body (answer_quote, which may withhold the body), so no message quoting an
// answer shows them.
rt::Task<Result<net::HttpResponse>> send_service_request(const QuorContext& ctx, ServiceRequest r);

bool is_success(const net::HttpResponse& r);

// "401 Unauthorized" of the answer.
std::string status_of(const net::HttpResponse& r);

// The first `n` characters of the answer's body (bytes that are not UTF-8 read as U+FFFD).
std::string body_excerpt(const net::HttpResponse& r, std::size_t n = 160);

// What a refusal says for itself: the answer's own message (its `error_description`,
// `message`, `msg`, or `error` as text or with a `message`), else the body; cut like
// body_excerpt. The text is read back through `secrets` once more, since reading the JSON
// undoes escapes the body's scrub saw through.
std::string refusal_message(const net::HttpResponse& r, const std::vector<std::string>& secrets,
                            std::size_t n = 160);

// "{lead} ({status}). {body}": a refused request's message.
std::string refused_text(std::string_view lead, const net::HttpResponse& r,
                         std::size_t excerpt = 160);

}  // namespace qd
