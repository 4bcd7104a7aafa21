#include "calendar/caldav_request.hpp"

#include <algorithm>
#include <chrono>

#include "calendar/caldav_href.hpp"
#include "lib/base64_text.hpp"
#include "net/http_client.hpp"

namespace qd {

namespace {

net::HttpRequest dav_request(const CaldavSession& s, const std::string& method,
                             const std::string& url, const std::string& depth,
                             const std::string& body, bool with_login) {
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
  req.limits.connect = std::chrono::seconds(6);
  req.limits.total = std::chrono::seconds(15);
  // Servers move collections (a well-known address, a trailing slash) within their host.
  req.max_redirects = 3;
  req.carries_secret = true;  // no redirect to another host, login or not
  req.connect_to = s.connect_to;
  return req;
}

}  // namespace

bool may_send_login(const CaldavLogin& login, const std::string& host) {
  if (host.empty()) return false;
  if (login.caldav_password) return true;
  return std::find(login.mail_password_hosts.begin(), login.mail_password_hosts.end(), host) !=
         login.mail_password_hosts.end();
}

rt::Task<Result<std::string>> caldav_request(CaldavSession& session, std::string method,
                                             std::string url, std::string depth, std::string body) {
  const UrlOrigin origin = url_origin(url);
  if (origin.scheme != "https" && !(origin.scheme == "http" && is_loopback_host(origin.host)))
    co_return AppError::calendar("refused " + url_without_query(url) +
                                 ": CalDAV goes over https only");
  bool with_login = session.signed_in_hosts.count(origin.host) > 0;
  auto req = dav_request(session, method, url, depth, body, with_login);
  auto answer = co_await net::send(std::move(req));
  if (answer && answer->status == 401 && !with_login &&
      may_send_login(session.login, origin.host)) {
    session.signed_in_hosts.insert(origin.host);
    with_login = true;
    auto again = dav_request(session, method, url, depth, body, true);
    answer = co_await net::send(std::move(again));
  }
  if (!answer) co_return AppError::calendar(answer.error().text);
  if (answer->status >= 200 && answer->status <= 299) co_return std::move(answer->body);
  co_return AppError::calendar(method + " " + url_without_query(url) + " → HTTP " +
                               net::status_text(answer->status));
}

}  // namespace qd
