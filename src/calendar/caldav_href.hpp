#pragma once
// Addresses of CalDAV collections: resolving the hrefs a server answers with, which hosts
// and schemes a request may go to, and the local calendar each collection becomes.
#include <cstdint>
#include <string>
#include <string_view>

namespace qd {

// The href unchanged when it begins "http://" or "https://"; otherwise resolved against the
// base by the URL standard's reference resolution. The href unchanged when either fails.
std::string resolve_href(const std::string& base, const std::string& href);

// Where a request goes: lower-cased scheme and host, and the port (the scheme's own when
// the URL names none). Empty texts and port 0 when the URL does not parse.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  long port = 0;
  bool operator==(const UrlOrigin&) const = default;
};
UrlOrigin url_origin(const std::string& url);

// "https://host", with ":port" when it is not the scheme's own.
std::string origin_text(const UrlOrigin& o);

// "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// The address without its query and fragment, for error texts.
std::string url_without_query(const std::string& url);

// An address as error texts and the log show it: without its query and fragment, and cut
// after 200 characters (a server's address may be any length).
std::string shown_address(const std::string& url);

// The collection's key: its href with every character that is not a letter or digit made
// "_", its last bytes kept, then "_" and 16 hex digits of the whole href's SHA-256: at most
// 60 bytes, valid UTF-8, and distinct for hrefs that differ only in what was cut or replaced.
std::string caldav_calendar_key(std::string_view href);

// "durideda://caldav/{account id}/{key}".
std::string caldav_local_url(std::int64_t account_id, std::string_view href);

// "YYYYMMDDTHHMMSSZ" of Unix seconds; "20200101T000000Z" for a year outside 0..9999.
std::string format_ics_utc(std::int64_t unix_seconds);

}  // namespace qd
