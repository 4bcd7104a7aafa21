#include "calendar/ics_events.hpp"

#include <optional>

#include "calendar/calendar_limits.hpp"
#include "calendar/ics_datetime.hpp"
#include "calendar/ics_line.hpp"
#include "lib/text_trim.hpp"

namespace qd {

namespace {

// An unreadable SEQUENCE counts as the default, 0.
std::int64_t sequence_of(std::string_view value) {
  const std::string v = trim_unicode_white_space(value);
  std::string_view d = v;
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  if (d.empty() || d.size() > 9) return 0;
  std::int64_t n = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Walks the unfolded lines with one slot for the event being read.
class EventWalk {
 public:
  EventWalk(IcsZones& zones, const std::function<bool(IcsEvent&&)>& each)
      : zones_(zones), each_(each) {}

  // False once `each` asked to stop.
  bool line(std::string_view l) {
    if (ascii_istarts_with(l, "BEGIN:VEVENT")) {
      slot_.emplace();
      recurrence_id_.reset();
      nested_ = 0;
      return true;
    }
    if (ascii_istarts_with(l, "END:VEVENT")) return slot_ ? finish() : true;
    if (!slot_) return true;
    // A component inside the event (an alarm's SUMMARY, say) says nothing about the event.
    if (ascii_istarts_with(l, "BEGIN:")) {
      ++nested_;
      return true;
    }
    if (nested_ > 0) {
      if (ascii_istarts_with(l, "END:")) --nested_;
      return true;
    }
    if (const auto parts = split_ics_line(l)) property(*parts);
    return true;
  }

 private:
  void property(const IcsLineParts& p) {
    IcsEvent& e = *slot_;
    if (ascii_iequals(p.name, "UID")) {
      e.uid.assign(p.value);
    } else if (ascii_iequals(p.name, "SUMMARY")) {
      e.summary = unescape_ics_text(p.value);
    } else if (ascii_iequals(p.name, "LOCATION")) {
      e.location = unescape_ics_text(p.value);
    } else if (ascii_iequals(p.name, "DTSTART")) {
      if (auto t = parse_ics_datetime(p.params, p.value, zones_)) {
        e.start_ts = t->unix_seconds;
        e.all_day = t->all_day;
      }
    } else if (ascii_iequals(p.name, "DTEND")) {
      if (auto t = parse_ics_datetime(p.params, p.value, zones_)) e.end_ts = t->unix_seconds;
    } else if (ascii_iequals(p.name, "SEQUENCE")) {
      e.sequence = sequence_of(p.value);
    } else if (ascii_iequals(p.name, "RECURRENCE-ID")) {
      recurrence_id_ = trim_unicode_white_space(p.value);
    }
  }

  bool finish() {
    IcsEvent e = std::move(*slot_);
    slot_.reset();
    nested_ = 0;
    if (e.end_ts == 0) e.end_ts = e.start_ts + (e.all_day ? 86400 : 3600);
    e.end_ts = mended_end(e.start_ts, e.end_ts);
    // An occurrence keeps a key of its own: stored under the series' UID it would replace
    // the series, whichever of the two comes first.
    const std::string uid = calendar_uid(e.uid);
    if (recurrence_id_ && !uid.empty()) {
      e.uid = calendar_uid(e.uid + ";RECURRENCE-ID=" + *recurrence_id_);
      e.series_uid = uid;
    } else {
      e.uid = uid;
    }
    recurrence_id_.reset();
    e.summary = calendar_line_text(e.summary, kMaxEventSummaryBytes);
    e.location = calendar_line_text(e.location, kMaxEventLocationBytes);
    return e.start_ts <= 0 || e.uid.empty() || each_(std::move(e));
  }

  IcsZones& zones_;
  const std::function<bool(IcsEvent&&)>& each_;
  std::optional<IcsEvent> slot_;
  std::optional<std::string> recurrence_id_;  // the slot's RECURRENCE-ID value, trimmed
  int nested_ = 0;
};

}  // namespace

bool for_each_ics_event(std::string_view text, IcsZones& zones,
                        const std::function<bool(IcsEvent&&)>& each) {
  EventWalk walk(zones, each);
  // Pieces end at every CR and every LF; empty pieces are skipped, and a piece that starts
  // with a blank continues the line before it.
  std::string current;
  bool have = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find_first_of("\r\n", i);
    if (j == std::string_view::npos) j = text.size();
    const std::string_view piece = text.substr(i, j - i);
    i = j + 1;
    if (piece.empty()) continue;
    if (have && (piece.front() == ' ' || piece.front() == '\t')) {
      current.append(piece.substr(1));
      continue;
    }
    if (have && !walk.line(current)) return false;
    current.assign(piece);
    have = true;
  }
  return !have || walk.line(current);
}

std::vector<IcsEvent> parse_ics_events(std::string_view text, IcsZones& zones) {
  std::vector<IcsEvent> out;
  for_each_ics_event(text, zones, [&](IcsEvent&& e) {
    out.push_back(std::move(e));
    return true;
  });
  return out;
}

std::vector<IcsEvent> parse_ics_events(std::string_view text) {
  IcsZones zones;
  return parse_ics_events(text, zones);
}

}  // namespace qd
