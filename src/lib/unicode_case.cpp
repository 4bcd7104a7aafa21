#include "lib/unicode_case.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace qd {

std::string unicode_lower(std::string_view s) {
  // Most mail text is ASCII: lower it in place without a round trip through GLib.
  if (std::all_of(s.begin(), s.end(),
                  [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  const auto len = static_cast<gssize>(s.size());
  std::unique_ptr<gchar, decltype(&g_free)> valid(nullptr, g_free);
  const gchar* text = s.data();
  if (!g_utf8_validate(s.data(), len, nullptr)) {
    valid.reset(g_utf8_make_valid(s.data(), len));
    text = valid.get();
  }
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(text, valid ? -1 : len), g_free);
  return lower ? std::string(lower.get()) : std::string();
}

}  // namespace qd
