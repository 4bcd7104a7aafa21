#include "platform/external_url.hpp"

#include <glib.h>

#include <string>

#include "lib/ascii_text.hpp"

namespace qd {

namespace {

// Some mail programs attach the local file a mailto link names in `attach` or `attachment`:
// a link in a received message could send the user's files.
bool names_an_attachment(std::string_view url) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = url.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    std::string name(field.substr(0, field.find('=')));
    char* decoded = g_uri_unescape_string(name.c_str(), nullptr);
    // A name that does not decode is refused too: the opener may read it differently.
    if (!decoded) return true;
    std::string key = ascii_lowered(decoded);
    g_free(decoded);
    if (key == "attach" || key == "attachment") return true;
  }
  return false;
}

}  // namespace

Result<void> check_external_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return AppError::other(kExternalUrlRefused);
  }
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return AppError::other(kExternalUrlRefused);
  std::string scheme = ascii_lowered(url.substr(0, colon));
  for (char c : scheme) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
      return AppError::other(kExternalUrlRefused);
  }
  std::string text(url);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr))
    return AppError::other(kExternalUrlRefused);
  if (scheme == "mailto") {
    if (names_an_attachment(url)) return AppError::other(kMailtoAttachmentRefused);
    return {};
  }
  if (scheme == "tel") return {};
  if (scheme == "http" || scheme == "https") {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    bool has_host = uri && g_uri_get_host(uri) && *g_uri_get_host(uri);
    if (uri) g_uri_unref(uri);
    if (has_host) return {};
  }
  return AppError::other(kExternalUrlRefused);
}

}  // namespace qd
