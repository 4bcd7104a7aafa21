#pragma once
// One CalDAV request with its rules: https, or http to this computer only; redirects only to
// https on the same host; and the password only to a host that asked for it (answered 401)
// and that may have it.
#include <set>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

struct CaldavLogin {
  std::string user;
  std::string password;
  // The account's own CalDAV password; false for the mail password, which goes only to the
  // hosts named below.
  bool caldav_password = false;
  // Hosts the mail password may go to: the given CalDAV address's and the IMAP host.
  std::vector<std::string> mail_password_hosts;
};

// What the requests of one run share.
struct CaldavSession {
  CaldavLogin login;
  // Test hook of the HTTP client ("host:port:127.0.0.1:port").
  std::vector<std::string> connect_to;
  // Hosts that asked for the login and got it; later requests there send it at once.
  std::set<std::string> signed_in_hosts;
};

// Whether the login may go to this host (lower-case).
bool may_send_login(const CaldavLogin& login, const std::string& host);

// PROPFIND or REPORT of `body` to `url` with the Depth header. The body of a 2xx answer, else
// the calendar error "{method} {address} → HTTP {code} {reason}"; a request that cannot be
// completed is a calendar error with the HTTP client's text.
rt::Task<Result<std::string>> caldav_request(CaldavSession& session, std::string method,
                                             std::string url, std::string depth, std::string body);

}  // namespace qd
