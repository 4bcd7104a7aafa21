/*
 * Reads an address with libcurl's own URL parser and lower-cases scheme and host, so that callers
 * can compare them directly.
 */
#include "net/url_parts.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "lib/ascii_text.hpp"

namespace qd::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the text and frees libcurl's buffer, so the result outlives the handle; a part that is
// absent gives nothing.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  UrlParts p;
  p.scheme = ascii_lowered(*scheme);
  p.host = ascii_lowered(*host);
  if (auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT))
    std::from_chars(port->data(), port->data() + port->size(), p.port);
  p.query = part(u.get(), CURLUPART_QUERY).value_or("");
  return p;
}

}  // namespace qd::net
