#include "platform/external_url.hpp"

#include <glib.h>

#include <string>

namespace qd {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

}  // namespace

Result<void> check_external_url(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return AppError::other(kExternalUrlRefused);
  }
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return AppError::other(kExternalUrlRefused);
  std::string scheme = lower_ascii(url.substr(0, colon));
  for (char c : scheme) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
      return AppError::other(kExternalUrlRefused);
  }
  std::string text(url);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr))
    return AppError::other(kExternalUrlRefused);
  if (scheme == "mailto" || scheme == "tel") return {};
  if (scheme == "http" || scheme == "https") {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    bool has_host = uri && g_uri_get_host(uri) && *g_uri_get_host(uri);
    if (uri) g_uri_unref(uri);
    if (has_host) return {};
  }
  return AppError::other(kExternalUrlRefused);
}

}  // namespace qd
