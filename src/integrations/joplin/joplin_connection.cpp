/*
 * Takes a command from the stored credentials to a parsed answer, keeping no state between calls.
 * The token and base address are read first, the token then travels in the query of the URL, and
 * requests built here share the same limits and secrecy settings. Transport and parse failures
 * become fixed texts on the way back. Connecting uses the same request path, but with the token
 * and port it was given, and writes to the credential store only as its last step.
 */
#include "integrations/joplin/joplin_connection.hpp"

#include "integrations/joplin/joplin_keyring.hpp"
#include "lib/json_depth.hpp"
#include "lib/text_trim.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

constexpr std::string_view kTokenUser = slot::kJoplinToken.user;
constexpr std::string_view kPortUser = slot::kJoplinPort.user;
// What the service answers on /ping.
constexpr std::string_view kServiceMarker = "JoplinClipperServer";

AppError not_connected() {
  return AppError::other("Joplin isn't connected");
}

AppError no_joplin_on(std::uint16_t port) {
  return AppError::other("No Joplin found on port " + std::to_string(port) +
                         ". Open Joplin desktop → Tools → Options → Web Clipper and turn it on.");
}

AppError token_rejected() {
  return AppError::other(
      "Joplin rejected that token — copy it again from Tools → Options → Web Clipper.");
}

AppError no_credential_store() {
  return AppError::keyring("the credential store is not available");
}

}  // namespace

// One leading plus is dropped, so "+41184" reads as 41184, while "+" alone is empty by then and
// gives the default.
std::uint16_t joplin_port_from_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return kJoplinDefaultPort;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kJoplinDefaultPort;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit also keeps the sum from overflowing: value is at most 65535 before
    // a step, so at most 655359 after it. "65536" passes as 6553 and fails on its last digit.
    if (value > 65535) return kJoplinDefaultPort;
  }
  return static_cast<std::uint16_t>(value);
}

std::string joplin_base_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

std::string joplin_base_url(CredentialStore& creds) {
  const auto port = joplin_keyring_get(creds, kPortUser);
  return joplin_base_url(port ? joplin_port_from_text(*port) : kJoplinDefaultPort);
}

Result<std::string> joplin_token(CredentialStore& creds) {
  auto token = joplin_keyring_get(creds, kTokenUser);
  if (!token) return not_connected();
  return std::move(*token);
}

rt::Task<Result<JoplinAccess>> joplin_access(JoplinContext ctx) {
  // The lambda holds its own shared pointer, so the store stays alive while the work runs inside
  // rt::blocking. A missing store reads as not connected, and a missing token returns before the
  // port is looked up.
  auto read = [creds = ctx.credentials]() -> Result<JoplinAccess> {
    if (!creds) return not_connected();
    QD_TRY_ASSIGN(std::string token, joplin_token(*creds));
    return JoplinAccess{std::move(token), joplin_base_url(*creds)};
  };
  co_return co_await rt::blocking(std::move(read));
}

std::string joplin_url(const JoplinAccess& access, std::string_view path, std::string_view query) {
  std::string url = access.base;
  url += path;
  url += "?token=";
  url += net::url_encode(access.token);
  if (!query.empty()) {
    url += '&';
    url += query;
  }
  return url;
}

net::HttpRequest joplin_request(const JoplinContext& ctx, std::string method, std::string url,
                                std::string json_body) {
  net::HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  // A body passed along with GET is dropped; any other method gets the JSON content type, even
  // when its body is empty.
  if (req.method != "GET") {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(json_body);
  }
  req.limits = ctx.limits;
  // The token is part of the URL, so the request must end at the loopback address and not be led
  // on to another one.
  req.max_redirects = 0;
  req.carries_secret = true;
  req.connect_to = ctx.connect_to;
  return req;
}

rt::Task<net::HttpResult> joplin_send(net::HttpRequest req) {
  auto sending = net::send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return AppError::http("error sending request");
  co_return std::move(*answer);
}

Result<Json> joplin_read_json(std::string_view body) {
  auto doc = parse_json_bounded(body);
  if (!doc) return AppError::http("error decoding response body");
  return std::move(*doc);
}

rt::Task<Result<void>> joplin_connect(JoplinContext ctx, std::string token,
                                      std::optional<std::uint16_t> port_arg) {
  const std::uint16_t port = port_arg.value_or(kJoplinDefaultPort);
  // The trimmed text is both tested and stored, so the entry holds exactly the token that Joplin
  // accepted. A blank token ends here, before any request.
  const std::string trimmed = trim_unicode_white_space(token);
  if (trimmed.empty()) co_return AppError::other("Paste your Joplin Web Clipper token first.");
  const std::string base = joplin_base_url(port);

  // The service answers /ping with its name, whatever the status.
  auto ping = joplin_send(joplin_request(ctx, "GET", base + "/ping"));
  auto pong = co_await std::move(ping);
  // The ping carries no token, so the token is sent only to a port that has already answered with
  // the marker. No answer and an answer from some other program give the same message.
  if (!pong || pong->body.find(kServiceMarker) == std::string::npos) co_return no_joplin_on(port);

  auto test = joplin_send(joplin_request(ctx, "GET", joplin_url({trimmed, base}, "/folders")));
  auto tested = co_await std::move(test);
  if (!tested) co_return std::move(tested).error();
  if (tested->status < 200 || tested->status > 299) co_return token_rejected();

  auto store = [creds = ctx.credentials, trimmed, port]() -> Result<void> {
    if (!creds) return no_credential_store();
    // A failed token write returns at once and leaves the port entry untouched.
    QD_TRY(joplin_keyring_set(*creds, kTokenUser, trimmed));
    return joplin_keyring_set(*creds, kPortUser, std::to_string(port));
  };
  co_return co_await rt::blocking(std::move(store));
}

}  // namespace qd
