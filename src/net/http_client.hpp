#pragma once
// The one HTTP client of the program: libcurl transfers on the blocking pool, awaited by
// the caller. Only http and https; certificates and host names always verified; every
// transfer bounded by a connect time-out and an overall and a low-speed limit.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpLimits {
  std::chrono::milliseconds connect{15'000};
  // The whole transfer, redirects included; zero means no overall limit.
  std::chrono::milliseconds total{0};
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is abandoned.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{30};
  std::size_t max_body = 16u << 20;
};

struct HttpRequest {
  // GET, POST, PUT, PATCH, DELETE, PROPFIND or REPORT; any other is refused.
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  Headers headers;  // "Name", "value"
  // Sent with every method but GET (with DELETE only when not empty). Without a Content-Type
  // header, a POST body is labelled a form; the others carry no label.
  std::string body;
  HttpLimits limits;
  // Redirects followed; zero answers a 3xx as it is. Followed ones stay in the origin or lead
  // to https.
  int max_redirects = 0;
  // The request holds a key or token (in a header, the body or the URL): no redirect to
  // another host is followed, and the header values never show up in an error text.
  bool carries_secret = false;
  // Test hook: "host:port:127.0.0.1:port" entries, so a name reaches a loopback server while
  // the Host header, SNI and certificate check still use the name.
  std::vector<std::string> connect_to;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // of the final answer, names as sent
  std::string body;

  // The first value of a header, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

using HttpResult = Result<HttpResponse>;

// Runs one request on the calling thread (blocking).
HttpResult perform(const HttpRequest& req);

// Runs several requests at once on the calling thread. After each finishes, `settled` is told
// its index and outcome; when it answers true the others are aborted and stay unset.
std::vector<std::optional<HttpResult>> perform_all(
    const std::vector<HttpRequest>& reqs,
    const std::function<bool(std::size_t, const HttpResult&)>& settled);

// The same on the blocking pool, awaited.
rt::Task<HttpResult> send(HttpRequest req);
rt::Task<std::vector<std::optional<HttpResult>>> send_all(
    std::vector<HttpRequest> reqs, std::function<bool(std::size_t, const HttpResult&)> settled);

// "404 Not Found"; "<unknown status code>" for a code without a phrase.
std::string status_text(long status);

// `text` percent-encoded as a URL query value (everything but unreserved characters).
std::string url_encode(std::string_view text);

}  // namespace qd::net
