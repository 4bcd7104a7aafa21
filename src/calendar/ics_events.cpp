#include "calendar/ics_events.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "calendar/calendar_limits.hpp"
#include "calendar/ics_datetime.hpp"
#include "calendar/ics_line.hpp"
#include "calendar/ics_recurrence.hpp"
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

bool contains_ascii_ci(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (ascii_iequals(text.substr(i, word.size()), word)) return true;
  return false;
}

// The occurrences that components of their own stand for: per series UID (as stored), the
// instants their RECURRENCE-IDs name.
using Replaced = std::map<std::string, std::vector<std::int64_t>, std::less<>>;

// What one VEVENT says beyond its record: whether it is cancelled, which occurrence it
// stands for, and the times of its series.
struct SlotTimes {
  std::optional<std::string> recurrence_id;  // trimmed
  std::optional<std::int64_t> recurrence_ts;
  bool status_cancelled = false;
  IcsSeriesTimes series;
  bool have_start = false;
};

// Walks the unfolded lines with one slot for the event being read. With `collect`, it only
// notes the occurrences that events of their own replace.
class EventWalk {
 public:
  EventWalk(IcsZones& zones, const std::function<bool(IcsEvent&&)>* each, const Replaced* replaced,
            Replaced* collect)
      : zones_(zones), each_(each), replaced_(replaced), collect_(collect) {}

  // False once `each` asked to stop.
  bool line(std::string_view l) {
    if (ascii_istarts_with(l, "BEGIN:VEVENT")) {
      slot_.emplace();
      times_ = SlotTimes{};
      nested_ = 0;
      return true;
    }
    if (ascii_istarts_with(l, "END:VEVENT")) return slot_ ? finish() : true;
    if (!slot_) {
      calendar_line(l);
      return true;
    }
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
  // A text whose METHOD is CANCEL cancels every event in it.
  void calendar_line(std::string_view l) {
    if (ascii_istarts_with(l, "BEGIN:VCALENDAR")) {
      method_cancel_ = false;
      return;
    }
    const auto parts = split_ics_line(l);
    if (parts && parts->params.empty() && ascii_iequals(parts->name, "METHOD"))
      method_cancel_ = ascii_iequals(trim_unicode_white_space(parts->value), "CANCEL");
  }

  void property(const IcsLineParts& p) {
    IcsEvent& e = *slot_;
    if (ascii_iequals(p.name, "UID")) {
      e.uid.assign(p.value);
    } else if (ascii_iequals(p.name, "SUMMARY")) {
      e.summary = unescape_ics_text(p.value);
    } else if (ascii_iequals(p.name, "LOCATION")) {
      e.location = unescape_ics_text(p.value);
    } else if (ascii_iequals(p.name, "DTSTART")) {
      if (auto wall = parse_ics_wall_time(p.params, p.value)) {
        e.start_ts = ics_wall_instant(p.params, *wall, zones_);
        e.all_day = wall->all_day;
        times_.series.start_params.assign(p.params);
        times_.series.start = *wall;
        times_.have_start = true;
      }
    } else if (ascii_iequals(p.name, "DTEND")) {
      if (auto t = parse_ics_datetime(p.params, p.value, zones_)) e.end_ts = t->unix_seconds;
    } else if (ascii_iequals(p.name, "DTSTAMP")) {
      if (auto t = parse_ics_datetime(p.params, p.value, zones_)) e.dtstamp = t->unix_seconds;
    } else if (ascii_iequals(p.name, "SEQUENCE")) {
      e.sequence = sequence_of(p.value);
    } else if (ascii_iequals(p.name, "RECURRENCE-ID")) {
      times_.recurrence_id = trim_unicode_white_space(p.value);
      if (auto t = parse_ics_datetime(p.params, p.value, zones_))
        times_.recurrence_ts = t->unix_seconds;
    } else if (ascii_iequals(p.name, "STATUS")) {
      times_.status_cancelled = ascii_iequals(trim_unicode_white_space(p.value), "CANCELLED");
    } else if (ascii_iequals(p.name, "RRULE")) {
      if (times_.series.rrule.empty()) times_.series.rrule = trim_unicode_white_space(p.value);
    } else if (ascii_iequals(p.name, "RDATE")) {
      add_ics_instants(p.params, p.value, zones_, times_.series.rdates);
    } else if (ascii_iequals(p.name, "EXDATE")) {
      add_ics_instants(p.params, p.value, zones_, times_.series.exdates);
    }
  }

  bool finish() {
    IcsEvent e = std::move(*slot_);
    slot_.reset();
    nested_ = 0;
    if (collect_) {
      if (times_.recurrence_ts && !e.uid.empty())
        (*collect_)[calendar_uid(e.uid)].push_back(*times_.recurrence_ts);
      return true;
    }
    if (e.end_ts == 0) e.end_ts = e.start_ts + (e.all_day ? 86400 : 3600);
    e.end_ts = mended_end(e.start_ts, e.end_ts);
    // An occurrence keeps a key of its own: stored under the series' UID it would replace
    // the series, whichever of the two comes first.
    const std::string uid = calendar_uid(e.uid);
    if (times_.recurrence_id && !uid.empty()) {
      e.uid = calendar_uid(e.uid + ";RECURRENCE-ID=" + *times_.recurrence_id);
      e.series_uid = uid;
      e.recurrence_ts = times_.recurrence_ts;
    } else {
      e.uid = uid;
    }
    e.recurs =
        !times_.recurrence_id && (!times_.series.rrule.empty() || !times_.series.rdates.empty());
    e.cancelled = times_.status_cancelled || method_cancel_;
    e.series_cancelled = e.cancelled && !times_.recurrence_id;
    if (!e.cancelled && !times_.recurrence_id && times_.have_start) first_start(e);
    e.summary = calendar_line_text(e.summary, kMaxEventSummaryBytes);
    e.location = calendar_line_text(e.location, kMaxEventLocationBytes);
    return e.start_ts <= 0 || e.uid.empty() || (*each_)(std::move(e));
  }

  void first_start(IcsEvent& e) {
    static const std::vector<std::int64_t> kNone;
    const std::vector<std::int64_t>* replaced = &kNone;
    if (replaced_)
      if (auto it = replaced_->find(e.uid); it != replaced_->end()) replaced = &it->second;
    place_series(e, times_.series, *replaced, zones_);
  }

  IcsZones& zones_;
  const std::function<bool(IcsEvent&&)>* each_;
  const Replaced* replaced_;
  Replaced* collect_;
  std::optional<IcsEvent> slot_;
  SlotTimes times_;
  bool method_cancel_ = false;
  int nested_ = 0;
};

}  // namespace

void place_series(IcsEvent& e, IcsSeriesTimes& series, const std::vector<std::int64_t>& replaced,
                  IcsZones& zones) {
  series.start_ts = e.start_ts;
  if (e.recurs) e.series_times = series_times_text(series, replaced);
  const auto has = [](const std::vector<std::int64_t>& v, std::int64_t t) {
    return std::find(v.begin(), v.end(), t) != v.end();
  };
  if (!has(series.exdates, e.start_ts) && !has(replaced, e.start_ts)) return;
  const FirstOccurrence first = first_occurrence(series, replaced, zones);
  if (first.kind == FirstOccurrence::kNone) {
    e.cancelled = true;
  } else if (first.kind == FirstOccurrence::kAt) {
    const std::int64_t length = e.end_ts - e.start_ts;
    e.start_ts = first.start_ts;
    e.end_ts = first.start_ts + length;
  }
}

bool for_each_ics_event(std::string_view text, IcsZones& zones,
                        const std::function<bool(IcsEvent&&)>& each) {
  // Which occurrences have components of their own is known only once the whole text was
  // read, and a series' first start may be one of them: those are noted first, when the text
  // has any.
  Replaced replaced;
  if (contains_ascii_ci(text, "RECURRENCE-ID")) {
    EventWalk notes(zones, nullptr, nullptr, &replaced);
    for_each_unfolded_line(text, [&](std::string_view l) { return notes.line(l); });
  }
  EventWalk walk(zones, &each, &replaced, nullptr);
  return for_each_unfolded_line(text, [&](std::string_view l) { return walk.line(l); });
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
