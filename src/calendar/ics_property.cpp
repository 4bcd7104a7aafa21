#include "calendar/ics_property.hpp"

#include "calendar/ics_line.hpp"
#include "lib/text_trim.hpp"

namespace qd {

namespace {

void erase_all(std::string& s, std::string_view what) {
  std::size_t at = s.find(what);
  if (at == std::string::npos) return;
  std::string out(s, 0, at);
  for (std::size_t pos = at + what.size(); pos < s.size();) {
    at = s.find(what, pos);
    if (at == std::string::npos) at = s.size();
    out.append(s, pos, at - pos);
    pos = at + what.size();
  }
  s = std::move(out);
}

// Calls fn(line) for each LF-ended line of the unfolded text until it returns a value.
template <class F>
std::optional<std::string> first_line(std::string_view text, std::string_view name, F fn) {
  std::string s(text);
  for (std::string_view fold : {"\r\n ", "\n ", "\r\n\t", "\n\t"}) erase_all(s, fold);
  const std::string_view all = s;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r' && end < all.size()) line.remove_suffix(1);
    const std::size_t stop = line.find_first_of(";:");
    if (stop == std::string_view::npos || !ascii_iequals(line.substr(0, stop), name)) continue;
    if (auto v = fn(line)) return v;
  }
  return std::nullopt;
}

bool visible_ascii(char c) {
  return c >= 33 && c <= 126 && c != '"';
}

}  // namespace

std::optional<std::string> ics_property_value(std::string_view text, std::string_view name) {
  return first_line(text, name, [](std::string_view line) -> std::optional<std::string> {
    const auto parts = split_ics_line(line);
    if (!parts) return std::nullopt;
    return trim_unicode_white_space(parts->value);
  });
}

std::optional<std::string> ics_property_line(std::string_view text, std::string_view name) {
  return first_line(text, name, [](std::string_view line) -> std::optional<std::string> {
    return trim_unicode_white_space(line);
  });
}

std::string strip_mailto(std::string_view value) {
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i + 7 <= value.size(); ++i)
    if (ascii_iequals(value.substr(i, 7), "mailto:")) {
      at = i;
      break;
    }
  if (at == std::string_view::npos) return trim_unicode_white_space(value);
  const std::string rest = trim_unicode_white_space(value.substr(at + 7));
  std::size_t b = 0, e = rest.size();
  while (b < e && !visible_ascii(rest[b])) ++b;
  while (e > b && !visible_ascii(rest[e - 1])) --e;
  return rest.substr(b, e - b);
}

}  // namespace qd
