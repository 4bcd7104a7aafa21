#include "lib/trim.hpp"

#include <glib.h>

namespace qd {

namespace {

// Unicode White_Space: GLib's space test plus the two controls it leaves out.
bool is_white(gunichar c) {
  return c == 0x0B || c == 0x85 || g_unichar_isspace(c);
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end) {
    const gunichar c = g_utf8_get_char_validated(begin, end - begin);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white(c)) break;
    begin = g_utf8_next_char(begin);
  }
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev) prev = begin;
    const gunichar c = g_utf8_get_char_validated(prev, end - prev);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_white(c)) break;
    end = prev;
  }
  return std::string(begin, end);
}

}  // namespace qd
