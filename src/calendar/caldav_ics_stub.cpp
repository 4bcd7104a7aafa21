#include "calendar/caldav_ics_stub.hpp"

#include <optional>
#include <tuple>

#include "lib/civil_time.hpp"

namespace qd::caldav_stub {

namespace {

std::optional<std::pair<std::int64_t, bool>> when(std::string_view v) {
  auto num = [&](std::size_t at, std::size_t n) {
    int x = 0;
    for (std::size_t i = at; i < at + n; ++i) x = x * 10 + (v[i] - '0');
    return x;
  };
  if (v.size() < 8) return std::nullopt;
  const auto days = days_from_civil(num(0, 4), num(4, 2), num(6, 2));
  if (v.size() == 8) return std::pair{days * 86400, true};
  if (v.size() < 15) return std::nullopt;
  return std::pair{days * 86400 + num(9, 2) * 3600 + num(11, 2) * 60 + num(13, 2), false};
}

}  // namespace

std::vector<IcsEvent> parse_ics_events(std::string_view text) {
  std::vector<IcsEvent> out;
  std::optional<IcsEvent> ev;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "BEGIN:VEVENT") {
      ev.emplace();
    } else if (line == "END:VEVENT" && ev) {
      if (ev->end_ts == 0) ev->end_ts = ev->start_ts + (ev->all_day ? 86400 : 3600);
      if (!ev->uid.empty() && ev->start_ts > 0) out.push_back(*ev);
      ev.reset();
    } else if (ev) {
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = line.substr(0, colon);
      name = name.substr(0, name.find(';'));
      const std::string_view value = line.substr(colon + 1);
      if (name == "UID") ev->uid = value;
      if (name == "SUMMARY") ev->summary = value;
      if (name == "LOCATION") ev->location = value;
      if (name == "DTSTART")
        if (auto w = when(value)) std::tie(ev->start_ts, ev->all_day) = *w;
      if (name == "DTEND")
        if (auto w = when(value)) ev->end_ts = w->first;
    }
  }
  return out;
}

}  // namespace qd::caldav_stub
