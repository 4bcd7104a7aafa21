#pragma once
// The calendar collections of an account, at the given address or discovered from the IMAP
// host and the login's domain, and the query for their events inside a window.
#include <cstdint>
#include <string>
#include <vector>

#include "calendar/caldav_request.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

struct DavCalendar {
  std::string name;  // the display name, or "Calendar"
  std::string href;  // absolute address of the collection
};

// The account's side of the run.
struct DavTarget {
  std::string base_url;   // the account's CalDAV address, trimmed; empty: discover
  std::string imap_host;  // discovery's first host
  std::string login;      // its domain is discovery's second host
  std::int64_t window_start = 0;
  std::int64_t window_end = 0;
};

// Discovery's addresses: the well-known and root address of the IMAP host, then of the
// login's domain (after its first "@"), each pair only when its host is not empty.
std::vector<std::string> discovery_candidates(const std::string& imap_host,
                                              const std::string& login);

// The REPORT body asking for the events between the two times.
std::string event_query(std::int64_t window_start, std::int64_t window_end);

// What the server's listing of the calendar home said.
struct DavCalendars {
  std::vector<DavCalendar> calendars;
  // No entry of the listing failed (a property it lacks is no failure): a calendar it leaves
  // out has gone.
  bool whole = true;
  // The addresses of the collections listed that are not (this time) calendars: a calendar
  // listed without its calendar type is still there.
  std::vector<std::string> others;
};

// Discovery found no calendar server for an account without a CalDAV address; the error
// goes on with what the last host tried answered, in brackets.
inline constexpr const char* kNoCaldavAddressText =
    "no CalDAV address is set for this inbox and none was found at its mail server";

// The calendar collections of the account, at most the session's cap of them; the given
// address is one calendar when it lists none.
rt::Task<Result<DavCalendars>> list_dav_calendars(CaldavSession& session, DavTarget target);

}  // namespace qd
