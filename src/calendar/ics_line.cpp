#include "calendar/ics_line.hpp"

#include <glib.h>

namespace qd {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// Index of the first `c` outside double quotes at or after `from`, or npos.
std::size_t find_unquoted(std::string_view s, char c, std::size_t from = 0) {
  bool quoted = false;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (s[i] == '"')
      quoted = !quoted;
    else if (s[i] == c && !quoted)
      return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::optional<IcsLineParts> split_ics_line(std::string_view line) {
  // The name part holds no quotes; quoting starts in the parameters.
  const std::size_t colon = find_unquoted(line, ':');
  if (colon == std::string_view::npos) return std::nullopt;
  IcsLineParts p;
  const std::string_view head = line.substr(0, colon);
  p.value = line.substr(colon + 1);
  const std::size_t semi = head.find(';');
  p.name = head.substr(0, semi);
  if (semi != std::string_view::npos) p.params = head.substr(semi + 1);
  return p;
}

std::optional<std::string_view> ics_param(std::string_view params, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= params.size()) {
    std::size_t end = find_unquoted(params, ';', pos);
    if (end == std::string_view::npos) end = params.size();
    const std::string_view one = params.substr(pos, end - pos);
    const std::size_t eq = one.find('=');
    if (eq != std::string_view::npos && ascii_iequals(one.substr(0, eq), name)) {
      std::string_view v = one.substr(eq + 1);
      const std::size_t comma = find_unquoted(v, ',');
      if (comma != std::string_view::npos) v = v.substr(0, comma);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::string unescape_ics_text(std::string_view value) {
  std::string s(value);
  if (s.find('\\') == std::string::npos) return s;
  replace_all(s, "\\n", " ");
  replace_all(s, "\\N", " ");
  replace_all(s, "\\,", ",");
  replace_all(s, "\\;", ";");
  replace_all(s, "\\\\", "\\");
  return s;
}

}  // namespace qd
