/*
 * Finds an account's CalDAV calendars and builds the query for events in a time window. Without a
 * base address, candidate URLs are asked in turn for the principal, and the principal for the
 * calendar home; a given address skips both steps. One listing request then sorts its entries into
 * calendars, other collections and refused addresses. The session carries the limits, the server
 * origin that calendars must match and the refusal notes from step to step.
 */
#include "calendar/caldav_fetch.hpp"

#include <optional>

#include "calendar/caldav_href.hpp"
#include "calendar/caldav_xml.hpp"
#include "calendar/calendar_limits.hpp"
#include "mail/account/caldav_address.hpp"

namespace qd {

namespace {

constexpr const char* kPrincipalQuery =
    R"(<d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/></d:prop></d:propfind>)";
constexpr const char* kHomeSetQuery =
    R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop>)"
    R"(<c:calendar-home-set/></d:prop></d:propfind>)";
constexpr const char* kCollectionQuery =
    R"(<d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop>)"
    R"(<d:resourcetype/><d:displayname/><c:supported-calendar-component-set/></d:prop>)"
    R"(</d:propfind>)";

// Recognises the status by the error's text, so it depends on the wording " → HTTP 401" staying as
// it is.
bool refused_login(const AppError& e) {
  return e.text.find(" → HTTP 401") != std::string::npos ||
         e.text.find(" → HTTP 403") != std::string::npos;
}

// The principal's address, from the first candidate that names one; that candidate's
// origin becomes the run's server. A refused login outranks what later candidates answer:
// it says the server is there and wants other credentials.
rt::Task<Result<std::string>> find_principal(CaldavSession& session,
                                             const std::vector<std::string>& candidates) {
  // Reported as it stands here only when there is no candidate at all; each failed one overwrites
  // it.
  AppError pending = AppError::calendar("no CalDAV server reachable for this account");
  std::optional<AppError> refusal;
  for (const auto& candidate : candidates) {
    auto answer = co_await caldav_request(session, "PROPFIND", candidate, "0", kPrincipalQuery);
    if (!answer) {
      // Once time is up the remaining candidates are not tried, and the deadline is reported
      // instead of this request's own error.
      if (session.out_of_time()) co_return caldav_deadline_error(session.limits);
      pending = std::move(answer).error();
      if (!refusal && refused_login(pending)) refusal = pending;
      continue;
    }
    if (auto href = principal_href(*answer)) {
      session.server = url_origin(candidate);
      co_return resolve_href(candidate, *href);
    }
    // An answer without a principal is no end either: the next candidate is still asked.
    pending = AppError::calendar("no principal returned by " + shown_address(candidate));
  }
  if (refusal) co_return *refusal;
  // A deadline is passed on as it is, since the text below would blame a missing address.
  if (pending == caldav_deadline_error(session.limits)) co_return pending;
  // Without an address the hosts tried are guesses: what a mail host answered (a certificate
  // made for mail, a page that is no calendar) only says that no calendar is there.
  co_return AppError::calendar(std::string(kNoCaldavAddressText) + " (" + pending.text + ")");
}

// The calendar home: the first home-set href that is not the principal itself.
rt::Task<Result<std::string>> find_home(CaldavSession& session, const std::string& principal) {
  QD_CO_TRY_ASSIGN(const std::string answer,
                   co_await caldav_request(session, "PROPFIND", principal, "0", kHomeSetQuery));
  for (const auto& href : home_set_hrefs(answer))
    if (std::string home = resolve_href(principal, href); home != principal) co_return home;
  // With no other href the principal serves as home, so calendars directly beneath it are still
  // listed.
  co_return principal;
}

std::string calendar_name(std::string_view display_name) {
  std::string name = calendar_text(display_name, kMaxCalendarNameBytes);
  return name.empty() ? "Calendar" : name;
}

rt::Task<Result<DavCalendars>> list_calendars(CaldavSession& session, const std::string& home,
                                              bool discovered) {
  // Depth 1 covers the home and its direct members, which is why the home can turn up among the
  // entries.
  QD_CO_TRY_ASSIGN(const std::string answer,
                   co_await caldav_request(session, "PROPFIND", home, "1", kCollectionQuery));
  DavCalendars listed;
  listed.whole = every_status_succeeded(answer, true);
  auto& out = listed.calendars;
  for (const auto& l : collection_listing(answer)) {
    if (l.href.empty()) continue;
    std::string href = resolve_href(home, l.href);
    if (!l.is_calendar) {
      // Collected ahead of the checks below, so this list can include the home itself and
      // addresses on other servers.
      listed.others.push_back(std::move(href));
      continue;
    }
    // Discovered, the home collection lists itself; a given address is a calendar.
    if (discovered && href == home) continue;
    // A calendar kept on another server is not followed: the login is not for it.
    if (url_has_user_info(href)) {
      // Tested before the origin, and the note leaves the address out so that no password is
      // repeated in it.
      session.refused.push_back("with a user name or password in its address");
      continue;
    }
    if (session.server && url_origin(href) != *session.server) {
      session.refused.push_back("on another server: " + origin_text(url_origin(href)));
      continue;
    }
    // Tested before adding: with a limit of 50, the 51st acceptable calendar fails the whole
    // listing instead of cutting it short. Skipped and refused entries don't count.
    if (out.size() == session.limits.max_calendars)
      co_return AppError::calendar("the CalDAV server lists more than " +
                                   std::to_string(session.limits.max_calendars) + " calendars");
    out.push_back({calendar_name(l.display_name), std::move(href)});
  }
  co_return listed;
}

}  // namespace

std::vector<std::string> discovery_candidates(const std::string& imap_host,
                                              const std::string& login) {
  std::string domain;
  // For a@b@c the domain is b. Without a second @ the count is huge and substr stops at the end of
  // the string; without any @ the domain stays empty.
  if (const auto at = login.find('@'); at != std::string::npos)
    domain = login.substr(at + 1, login.find('@', at + 1) - (at + 1));
  std::vector<std::string> out;
  // Order matters, as find_principal stops at the first candidate that names a principal: the IMAP
  // host precedes the login's domain, and the well-known path precedes the root.
  for (const std::string& host : {imap_host, domain}) {
    if (host.empty()) continue;
    out.push_back("https://" + host + "/.well-known/caldav");
    out.push_back("https://" + host + "/");
  }
  return out;
}

// The server does the filtering: it returns the calendar data of objects with a VEVENT that
// overlaps the window.
std::string event_query(std::int64_t window_start, std::int64_t window_end) {
  return R"(<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop>)"
         R"(<c:calendar-data/></d:prop><c:filter><c:comp-filter name="VCALENDAR">)"
         R"(<c:comp-filter name="VEVENT"><c:time-range start=")" +
         format_ics_utc(window_start) + R"(" end=")" + format_ics_utc(window_end) +
         R"("/></c:comp-filter></c:comp-filter></c:filter></c:calendar-query>)";
}

rt::Task<Result<DavCalendars>> list_dav_calendars(CaldavSession& session, DavTarget target) {
  const bool discovered = target.base_url.empty();
  std::string home = target.base_url;
  // Set before the listing, so calendars are held to the given address's origin; in discovery
  // find_principal sets it.
  if (!discovered) session.server = url_origin(home);
  if (discovered) {
    const auto candidates = discovery_candidates(target.imap_host, target.login);
    QD_CO_TRY_ASSIGN(const std::string principal, co_await find_principal(session, candidates));
    QD_CO_TRY_ASSIGN(home, co_await find_home(session, principal));
  }
  QD_CO_TRY_ASSIGN(DavCalendars listed, co_await list_calendars(session, home, discovered));
  // A given address that answers but yields no calendar entry is itself taken as the calendar. A
  // failed request has already returned above, and discovery may end with an empty list.
  if (listed.calendars.empty() && !discovered) listed.calendars.push_back({"Calendar", home});
  co_return listed;
}

}  // namespace qd
