#include "calendar/caldav_request.hpp"

#include <algorithm>

#include "calendar/caldav_xml.hpp"
#include "lib/base64_text.hpp"
#include "mail/account/caldav_address.hpp"
#include "net/http_client.hpp"

namespace qd {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxRedirects = 3;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool contains(const std::vector<UrlOrigin>& list, const UrlOrigin& o) {
  return std::find(list.begin(), list.end(), o) != list.end();
}

// The address's own refusal, before anything is sent; none when it may be asked.
std::optional<AppError> refusal(const CaldavSession& s, const std::string& url,
                                const UrlOrigin& origin) {
  // Never repeated: what stands before the "@" may be a password.
  if (url_has_user_info(url))
    return AppError::calendar("refused an address with a user name or password in it");
  if (origin.scheme != "https" && !(origin.scheme == "http" && is_loopback_host(origin.host)))
    return AppError::calendar("refused " + shown_address(url) + ": CalDAV goes over https only");
  if (s.server && origin != *s.server)
    return AppError::calendar("refused " + shown_address(url) + ": CalDAV stays on " +
                              origin_text(*s.server));
  return std::nullopt;
}

// Where a redirect may lead: the same origin, whatever its scheme (plain http was already
// allowed to reach it), without a login in the address.
std::optional<AppError> redirect_refusal(const std::string& next, const UrlOrigin& from) {
  if (url_has_user_info(next))
    return AppError::calendar("refused a redirect to an address with a user name or password");
  const UrlOrigin to = url_origin(next);
  if (from.scheme == "https" && to.scheme != "https")
    return AppError::calendar("refused a redirect to a non-https address");
  if (to != from)
    return AppError::calendar("refused a redirect to " + origin_text(to) + ": CalDAV stays on " +
                              origin_text(from));
  return std::nullopt;
}

// " (text/html)": the media type the answer declared, when it names a plausible one; the
// server's own text goes no further than that.
std::string answer_kind(const net::HttpResponse& answer) {
  const std::string type = answer.header("Content-Type").value_or("");
  std::string media = type.substr(0, type.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
  const bool plain = !media.empty() && media.size() <= 64 && media.find('/') != std::string::npos &&
                     std::all_of(media.begin(), media.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '/' || c == '+' || c == '.' ||
                              c == '-';
                     });
  return plain ? " (" + media + ")" : "";
}

net::HttpRequest dav_request(const CaldavSession& s, const std::string& method,
                             const std::string& url, const std::string& depth,
                             const std::string& body, bool with_login, milliseconds left) {
  net::HttpRequest req;
  req.method = method;
  req.url = url;
  req.headers = {{"User-Agent", "DuriDeda/0.1 CalDAV"},
                 {"Depth", depth},
                 {"Content-Type", "application/xml; charset=utf-8"}};
  if (with_login)
    req.headers.emplace_back("Authorization",
                             "Basic " + encode_base64(s.login.user + ":" + s.login.password));
  req.body = body;
  req.limits.connect = std::min(s.limits.connect, left);
  req.limits.total = std::min(s.limits.request, left);
  req.limits.max_body = s.limits.max_answer;
  // Redirects are followed here, each checked against the origin.
  req.max_redirects = 0;
  req.carries_secret = true;
  req.connect_to = s.connect_to;
  return req;
}

// One request and its sign-in: sent without the login unless this origin asked before; a
// 401 from an origin that may have it is answered once with it.
rt::Task<Result<net::HttpResponse>> send_once(CaldavSession& s, const std::string& method,
                                              const std::string& url, const UrlOrigin& origin,
                                              const std::string& depth, const std::string& body) {
  bool with_login = contains(s.signed_in, origin);
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(s.deadline - SteadyClock::now());
    if (left.count() <= 0) co_return caldav_deadline_error(s.limits);
    const bool cut_by_deadline = left < s.limits.request;
    auto req = dav_request(s, method, url, depth, body, with_login, left);
    auto answer = co_await net::send(std::move(req));
    if (!answer) {
      if (s.out_of_time() ||
          (cut_by_deadline && answer.error().text.starts_with("the server did not answer")))
        co_return caldav_deadline_error(s.limits);
      co_return AppError::calendar(answer.error().text);
    }
    if (answer->status == 401 && !with_login && may_send_login(s.login, origin)) {
      s.signed_in.push_back(origin);
      with_login = true;
      continue;
    }
    co_return std::move(*answer);
  }
}

}  // namespace

bool may_send_login(const CaldavLogin& login, const UrlOrigin& origin) {
  return !origin.host.empty() && contains(login.origins, origin);
}

AppError caldav_deadline_error(const CaldavLimits& limits) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(limits.run).count();
  return AppError::calendar("the CalDAV synchronisation took longer than " + std::to_string(s) +
                            " s");
}

rt::Task<Result<std::string>> caldav_request(CaldavSession& session, std::string method,
                                             std::string url, std::string depth, std::string body) {
  const std::string asked = url;
  for (int redirects = 0;; ++redirects) {
    const UrlOrigin origin = url_origin(url);
    if (auto refused = refusal(session, url, origin)) co_return std::move(*refused);
    QD_CO_TRY_ASSIGN(net::HttpResponse answer,
                     co_await send_once(session, method, url, origin, depth, body));
    if (answer.status >= 200 && answer.status <= 299) {
      // A login page or a proxy's notice with a success status is no answer: read as one,
      // it would list no calendars or no events.
      if (!is_multistatus(answer.body))
        co_return AppError::calendar(method + " " + shown_address(asked) +
                                     " → the answer is not a WebDAV multistatus" +
                                     answer_kind(answer));
      co_return std::move(answer.body);
    }
    const auto location = answer.header("Location");
    if (is_redirect(answer.status) && location) {
      if (redirects >= kMaxRedirects) co_return AppError::calendar("too many redirects");
      std::string next = resolve_href(url, *location);
      if (auto refused = redirect_refusal(next, origin)) co_return std::move(*refused);
      url = std::move(next);
      continue;
    }
    co_return AppError::calendar(method + " " + shown_address(asked) + " → HTTP " +
                                 net::status_text(answer.status));
  }
}

}  // namespace qd
