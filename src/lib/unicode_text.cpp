#include "lib/unicode_text.hpp"

#include <glib.h>

#include "lib/text_trim.hpp"

namespace qd {

std::vector<std::string_view> split_unicode_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_piece = false;
  while (i < s.size()) {
    std::size_t len = 1;
    const char32_t c = decode_utf8_at(s, i, len);
    if (is_unicode_white_space(c)) {
      if (in_piece) out.push_back(s.substr(start, i - start));
      in_piece = false;
    } else if (!in_piece) {
      in_piece = true;
      start = i;
    }
    i += len;
  }
  if (in_piece) out.push_back(s.substr(start));
  return out;
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0, len = 1; i < s.size(); i += len, ++n) decode_utf8_at(s, i, len);
  return n;
}

std::string_view code_point_prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0, len = 1;
  for (std::size_t k = 0; k < n && i < s.size(); ++k, i += len) decode_utf8_at(s, i, len);
  return s.substr(0, i);
}

std::string echoed_value(std::string_view s, std::size_t n) {
  const std::string_view head = code_point_prefix(s, n);
  if (head.size() == s.size()) return std::string(s);
  return std::string(head) + "…";
}

std::string echoed_body(std::string_view body, std::size_t n) {
  std::string out;
  for (std::size_t i = 0, count = 0, len = 1; i < body.size() && count < n; i += len, ++count)
    append_utf8_or_replacement(out, static_cast<std::uint32_t>(decode_utf8_at(body, i, len)));
  return out;
}

std::string_view utf8_prefix_within(std::string_view s, std::size_t max_bytes) {
  std::size_t i = 0, len = 1;
  while (i < s.size()) {
    decode_utf8_at(s, i, len);
    if (i + len > max_bytes) break;
    i += len;
  }
  return s.substr(0, i);
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[8];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

void append_utf8_or_replacement(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  append_utf8(out, cp);
}

std::optional<std::vector<char32_t>> utf8_code_points(std::string_view s) {
  std::vector<char32_t> out;
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    // GLib's reader treats NUL as the end of the text; here it is a character like any other.
    if (*p == '\0') {
      out.push_back(0);
      ++p;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return std::nullopt;
    out.push_back(c);
    p = g_utf8_next_char(p);
  }
  return out;
}

}  // namespace qd
