#include "mail/discovery/address.hpp"

#include <glib.h>

#include <algorithm>

namespace qd::discovery {

namespace {

bool blank_or_control(gunichar c) {
  return g_unichar_isspace(c) || g_unichar_iscntrl(c) || c == 0x85 || c == 0x200B ||
         g_unichar_type(c) == G_UNICODE_FORMAT || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR ||
         g_unichar_type(c) == G_UNICODE_LINE_SEPARATOR ||
         g_unichar_type(c) == G_UNICODE_PARAGRAPH_SEPARATOR;
}

bool host_char(gunichar c) {
  if (c < 0x80) return g_ascii_isalnum(static_cast<char>(c)) || c == '-' || c == '.';
  return g_unichar_isalpha(c) || g_unichar_isdigit(c) || g_unichar_ismark(c);
}

// Calls f on every code point; false when the text is not UTF-8 or f says no.
template <class F>
bool all_chars(std::string_view s, F f) {
  const char* end = s.data() + s.size();
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return false;
  for (const char* p = s.data(); p < end; p = g_utf8_next_char(p))
    if (!f(g_utf8_get_char(p))) return false;
  return true;
}

}  // namespace

std::string trim_dots(std::string_view name) {
  const auto b = name.find_first_not_of('.');
  if (b == std::string_view::npos) return {};
  const auto e = name.find_last_not_of('.');
  return std::string(name.substr(b, e - b + 1));
}

bool is_host_name(std::string_view name) {
  return !trim_dots(name).empty() && all_chars(name, host_char);
}

Result<MailAddress> read_address(std::string_view text) {
  if (text.empty()) return AppError::other("the address is empty");
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return AppError::other("the address is not valid UTF-8");
  if (!all_chars(text, [](gunichar c) { return !blank_or_control(c); }))
    return AppError::other("the address holds a blank or a control character");
  const auto at = text.find('@');
  if (at == std::string_view::npos) return AppError::other("the address has no @");
  if (text.find('@', at + 1) != std::string_view::npos)
    return AppError::other("the address has more than one @");
  MailAddress a;
  a.local = std::string(text.substr(0, at));
  if (a.local.empty()) return AppError::other("the address has nothing before the @");
  const std::string_view domain = text.substr(at + 1);
  a.domain = trim_dots(domain);
  if (a.domain.empty()) return AppError::other("the address has no domain after the @");
  if (!all_chars(domain, host_char))
    return AppError::other("the domain holds a character that a host name cannot hold");
  return a;
}

}  // namespace qd::discovery
