#include "calendar/caldav_href.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "calendar/calendar_limits.hpp"
#include "lib/civil_time.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"
#include "net/url_parts.hpp"

namespace qd {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

constexpr std::size_t kKeyBytes = 60;
constexpr std::size_t kHashHex = 16;

}  // namespace

std::string resolve_href(const std::string& base, const std::string& href) {
  if (href.starts_with("http://") || href.starts_with("https://")) return href;
  Url u(curl_url());
  if (!u) return href;
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return href;
  // With a base set, a relative reference is resolved against it.
  if (curl_url_set(u.get(), CURLUPART_URL, href.c_str(), 0) != CURLUE_OK) return href;
  return url_part(u.get(), CURLUPART_URL).value_or(href);
}

UrlOrigin url_origin(const std::string& url) {
  const auto parts = net::parse_url(url);
  if (!parts) return {};
  return UrlOrigin{parts->scheme, parts->host, parts->port};
}

std::string origin_text(const UrlOrigin& o) {
  const bool own_port =
      (o.scheme == "https" && o.port == 443) || (o.scheme == "http" && o.port == 80);
  return o.scheme + "://" + o.host + (own_port ? "" : ":" + std::to_string(o.port));
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  in_addr a{};
  const std::string h(host);
  return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string url_without_query(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

std::string shown_address(const std::string& url) {
  return echoed_value(url_without_query(url), 200);
}

std::string caldav_calendar_key(std::string_view href) {
  std::string clean;
  for (std::size_t i = 0; i < href.size();) {
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(href, i, len);
    if (g_unichar_isalnum(static_cast<gunichar>(c)) && c != 0xFFFD)
      append_utf8(clean, c);
    else
      clean += '_';
    i += len;
  }
  // The tail names the collection best; cut on a character boundary.
  const std::size_t keep = kKeyBytes - kHashHex - 1;
  std::size_t from = clean.size() > keep ? clean.size() - keep : 0;
  while (from < clean.size() && (static_cast<unsigned char>(clean[from]) & 0xC0) == 0x80) ++from;
  return clean.substr(from) + "_" + short_sha256_hex(href);
}

std::string caldav_local_url(std::int64_t account_id, std::string_view href) {
  return "durideda://caldav/" + std::to_string(account_id) + "/" + caldav_calendar_key(href);
}

std::string format_ics_utc(std::int64_t t) {
  const CivilTime c = civil_from_unix(t);
  if (c.year < 0 || c.year > 9999) return "20200101T000000Z";
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", static_cast<int>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
  return buf;
}

}  // namespace qd
