#pragma once
// The layer under every call to Google: the OAuth client pair, the token endpoint, a fresh
// access token per operation, Calendar API addresses, and the reading of every answer into
// JSON or one of a few error texts.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "net/http_client.hpp"
#include "net/url_form.hpp"
#include "platform/credentials.hpp"

namespace qd::gcal {

inline constexpr std::string_view kAuthEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kTokenEndpoint = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kCalendarApi = "https://www.googleapis.com/calendar/v3";
inline constexpr std::string_view kTasksApi = "https://www.googleapis.com/tasks/v1";
// The host names of the addresses above.
inline constexpr std::array<std::string_view, 3> kGoogleHosts = {
    "accounts.google.com", "oauth2.googleapis.com", "www.googleapis.com"};

struct ClientPair {
  std::string id;
  std::string secret;
};

// What every Google operation works with.
struct GoogleLink {
  std::shared_ptr<CredentialStore> credentials;
  ClientPair built_in;
  // Test hook of the HTTP client ("host:port:127.0.0.1:port").
  std::vector<std::string> connect_to;
  // When set, every request ends by then: its whole transfer is bounded by the time left.
  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt;
};

// A request to Google: no redirect followed, the HTTP client's limits (cut to the link's
// deadline), and marked as carrying a secret so header values never reach an error text.
net::HttpRequest google_request(const GoogleLink& link, std::string method, std::string url);

// Any Google answer to a request that carried `secrets`: the JSON of a 2xx body ("bad
// response: {parser's text}" otherwise, without what it quotes of the answer), or for another
// status "{code} {reason}: {message}", the message taken from the body and quoted as
// quoted_answer does (the secrets taken out of all of it before it is cut).
Result<Json> google_response_json(const net::HttpResponse& resp,
                                  const std::vector<std::string>& secrets);

// POSTs the pairs, form-encoded, to the token endpoint.
rt::Task<Result<Json>> google_token_post(const GoogleLink& link, net::FormPairs pairs);

// A fresh access token from the stored refresh token, with the stored custom client when
// both of its entries can be read, else the built-in one.
rt::Task<Result<std::string>> gcal_access_token(const GoogleLink& link);

// The Calendar API address of the segments, each escaped as one path segment, then the
// query pairs form-encoded in order.
std::string calendar_api_url(const std::vector<std::string>& segments,
                             const net::FormPairs& query = {});

// Sends an authorised request (Bearer header; the body as compact JSON when given). A
// request that cannot be completed is a network error; the answer is returned unread.
rt::Task<Result<net::HttpResponse>> gcal_send(const GoogleLink& link, std::string method,
                                              std::string url, std::string token,
                                              std::optional<OJson> body = std::nullopt);

// The same, the answer read with google_response_json.
rt::Task<Result<Json>> gcal_authorized_request(const GoogleLink& link, std::string method,
                                               std::string url, std::string token,
                                               std::optional<OJson> body = std::nullopt);

}  // namespace qd::gcal
