#pragma once
// The link to Joplin's Web Clipper service, which the Joplin desktop application runs on
// 127.0.0.1: the stored token and port, the service's base address, how every request to it
// is made, and the connect step that tests a token and port and stores them. The token lives
// only in the credential store and in a running command's memory: no log line, error text,
// store row or answer to the page carries it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "net/http_client.hpp"

namespace qd {

class CredentialStore;

// The port the service listens on unless the user set another in Joplin.
inline constexpr std::uint16_t kJoplinDefaultPort = 41184;

// What a Joplin command works with; nothing of it outlives the command.
struct JoplinContext {
  std::shared_ptr<CredentialStore> credentials;
  // Test hook of the HTTP client (see HttpRequest::connect_to).
  std::vector<std::string> connect_to;
  // The client's connect time-out and low-speed limit, so a frozen Joplin cannot hold a
  // command for ever; no overall limit, as a large note may take its time.
  net::HttpLimits limits;
};

// The port a stored text names: an optional "+" and decimal digits only, at most 65535;
// anything else (empty, blanks, a sign "-", letters, too large) is the default port.
std::uint16_t joplin_port_from_text(std::string_view text);

// "http://127.0.0.1:{port}": always plain HTTP to the loopback address, never a name.
std::string joplin_base_url(std::uint16_t port);
// The base address of the stored port; the default port when the entry is missing or
// unreadable.
std::string joplin_base_url(CredentialStore& creds);

// The stored token as stored; without an entry, "Joplin isn't connected".
Result<std::string> joplin_token(CredentialStore& creds);

// Where one command's requests go: the token as stored and the base address of the stored
// port (the default when the entry is missing or unreadable).
struct JoplinAccess {
  std::string token;
  std::string base;
};

// Reads both entries afresh, the token first.
rt::Task<Result<JoplinAccess>> joplin_access(JoplinContext ctx);

// "{base}{path}?token={token}" followed by "&{query}" when a query is given; `path` must
// already hold its ids percent-encoded.
std::string joplin_url(const JoplinAccess& access, std::string_view path,
                       std::string_view query = {});

// A request to the service: no redirects, marked as carrying a secret, the context's limits
// and connect-to entries; a body goes as JSON.
net::HttpRequest joplin_request(const JoplinContext& ctx, std::string method, std::string url,
                                std::string json_body = {});

// Sends the request. A request that cannot be sent or whose answer does not arrive whole is
// "network error: error sending request": the client's own words could hold the address.
rt::Task<net::HttpResult> joplin_send(net::HttpRequest req);

// The answer's body as one JSON value, else "network error: error decoding response body".
Result<Json> joplin_read_json(std::string_view body);

// Tests the service on `port` (the default when none) and the trimmed token against it,
// then stores the token and the port. Nothing is stored unless both tests pass.
rt::Task<Result<void>> joplin_connect(JoplinContext ctx, std::string token,
                                      std::optional<std::uint16_t> port);

}  // namespace qd
