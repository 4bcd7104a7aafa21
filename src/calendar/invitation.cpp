/*
 * Picks from a list of calendar parts the first request whose organizer can be answered. Parts are
 * tried in order, and one that fails a test is passed over, so a later part can still match. The
 * organizer value must pass the address check after strip_mailto, so a list of addresses yields
 * none.
 */
#include "calendar/invitation.hpp"

#include <glib.h>

#include <cstring>

#include "calendar/ics_property.hpp"

namespace qd {

namespace {

bool atext(char c) {
  // strchr also finds the terminating NUL, so that character is ruled out first.
  return g_ascii_isalnum(c) || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool dot_atom(std::string_view s, bool (*ok)(char)) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      // Reading s[i + 1] stays in range because the last character is not a dot.
      if (s[i + 1] == '.') return false;
    } else if (!ok(s[i])) {
      return false;
    }
  }
  return true;
}

bool host_char(char c) {
  return g_ascii_isalnum(c) || c == '-';
}

}  // namespace

bool is_single_address(std::string_view s) {
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || s.size() > 254) return false;
  // A second "@" falls into the domain half, where host_char refuses it.
  return dot_atom(s.substr(0, at), atext) && dot_atom(s.substr(at + 1), host_char);
}

std::optional<std::string> invite_organizer(std::string_view part) {
  const auto value = ics_property_value(part, "ORGANIZER");
  if (!value) return std::nullopt;
  std::string address = strip_mailto(*value);
  if (!is_single_address(address)) return std::nullopt;
  return address;
}

std::optional<InviteInfo> invite_request_of(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    if (part.find("BEGIN:VEVENT") == std::string::npos) continue;
    if (const auto method = ics_property_value(part, "METHOD")) {
      std::string m = *method;
      for (char& c : m) c = g_ascii_toupper(c);
      // An empty METHOD counts as none, so the part still qualifies.
      if (!m.empty() && m != "REQUEST") continue;
    }
    auto organizer = invite_organizer(part);
    if (!organizer) continue;
    InviteInfo info;
    info.summary = ics_property_value(part, "SUMMARY").value_or("Invitation");
    info.organizer = std::move(*organizer);
    return info;
  }
  return std::nullopt;
}

}  // namespace qd
