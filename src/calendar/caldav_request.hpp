#pragma once
// One CalDAV request with its rules: https, or http to this computer only; the run's server
// only (scheme, host and port), redirects included; the password only to an origin that may
// have it, once it asked (answered 401); and the run's one deadline.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calendar/caldav_href.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

struct CaldavLogin {
  std::string user;
  std::string password;
  // Where the password may go: the origin of the address the user entered; without one, the
  // IMAP host's https origin (and, for a CalDAV password of its own, the login's domain's).
  std::vector<UrlOrigin> origins;
};

// What one synchronisation may cost.
struct CaldavLimits {
  // The whole run: every request, and writing the events into the store.
  std::chrono::milliseconds run = std::chrono::minutes(2);
  std::size_t max_calendars = 200;
  std::chrono::milliseconds connect = std::chrono::seconds(6);  // each request
  std::chrono::milliseconds request = std::chrono::seconds(15);
  // One answer. Only one is held at a time: each calendar's events are stored before the
  // next is asked for.
  std::size_t max_answer = 16u << 20;
  // Events written under one hold of the store lock, in one transaction.
  std::size_t events_per_step = 500;
};

// What the requests of one run share.
struct CaldavSession {
  CaldavLogin login;
  CaldavLimits limits;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Test hook of the HTTP client ("host:port:127.0.0.1:port").
  std::vector<std::string> connect_to;
  // The server of the run once known (the given address's, or the discovery candidate that
  // named a principal): every request goes there and nowhere else.
  std::optional<UrlOrigin> server;
  // Origins that asked for the login and got it; later requests there send it at once.
  std::vector<UrlOrigin> signed_in;
  // Why listed calendars were not followed ("on another server: {origin}"), for the log.
  std::vector<std::string> refused;
  // Test hook: called after each store step, with the lock released; it may move the
  // deadline.
  std::function<void(CaldavSession&)> after_store_step;

  bool out_of_time() const { return std::chrono::steady_clock::now() >= deadline; }
};

// Whether the login may go to this origin.
bool may_send_login(const CaldavLogin& login, const UrlOrigin& origin);

// "the CalDAV synchronisation took longer than {n} s" (a calendar error).
AppError caldav_deadline_error(const CaldavLimits& limits);

// PROPFIND or REPORT of `body` to `url` with the Depth header, following at most 3
// redirects within the same origin. The body of a 2xx answer, else the calendar error
// "{method} {address} → HTTP {code} {reason}"; a request that cannot be completed is a
// calendar error with the HTTP client's text; past the deadline, caldav_deadline_error.
rt::Task<Result<std::string>> caldav_request(CaldavSession& session, std::string method,
                                             std::string url, std::string depth, std::string body);

}  // namespace qd
