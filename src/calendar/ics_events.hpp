#pragma once
// The one iCalendar reader: the VEVENTs of a text as flat records. Lenient and line-based:
// only the properties below are read, nothing else is validated, and it never fails.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ics_recurrence.hpp"
#include "calendar/ics_zone.hpp"

namespace qd {

struct IcsEvent {
  // The key the event is stored under: the UID as written (after unfolding), and for one
  // occurrence of a series (a RECURRENCE-ID) the UID followed by ";RECURRENCE-ID=" and that
  // value, so a moved occurrence never replaces its series. Never empty in a result.
  std::string uid;
  std::string summary;        // unescaped; empty when absent
  std::string location;       // unescaped; empty when absent
  std::int64_t start_ts = 0;  // > 0 in a result
  std::int64_t end_ts = 0;    // DTEND, else an hour (a day when all-day) after the start
  bool all_day = false;       // from DTSTART
  std::int64_t sequence = 0;  // SEQUENCE; 0 when absent or unreadable
  std::int64_t dtstamp = 0;   // DTSTAMP in Unix seconds; 0 when absent or unreadable
  bool recurs = false;        // a series (RRULE or RDATE): it may take place long after it began
  std::string series_uid;     // for one occurrence: the series' UID; empty otherwise
  // For one occurrence: the instant of the series' slot it stands for (its RECURRENCE-ID).
  std::optional<std::int64_t> recurrence_ts;
  // For a series: its times as iCalendar lines (series_times_text), the occurrences that
  // components of the same text stand for among its EXDATEs; empty otherwise.
  std::string series_times;
  // Takes no place, so it is not to be shown and a stored copy goes: the event or occurrence
  // is cancelled (STATUS:CANCELLED, or a text whose METHOD is CANCEL), or it is a series none
  // of whose occurrences takes place.
  bool cancelled = false;
  // A whole series is cancelled: its moved occurrences go with it.
  bool series_cancelled = false;
};

// Makes `e` (its start_ts the series' first start) the series `series` describes: its times
// as iCalendar lines with `replaced` (the slots that occurrences of their own stand for) among
// its EXDATEs when it recurs, and, when its first start does not take place, its first
// occurrence that does; with none left it is cancelled. A rule this reader does not step
// leaves it at its first start.
void place_series(IcsEvent& e, IcsSeriesTimes& series, const std::vector<std::int64_t>& replaced,
                  IcsZones& zones);

// The events of `text` in the order of their END:VEVENT lines. Lines of components nested in
// an event (VALARM, ...) are skipped; an event without a UID or a start after 1970 is left
// out; a BEGIN:VEVENT before the previous END:VEVENT discards the previous one. A series and
// its moved occurrences come as events of their own keys (see IcsEvent::uid). A series whose
// first start an EXDATE takes away, or an occurrence of its own replaces, starts at its
// first occurrence that takes place (its RRULE and RDATE stepped only that far). Cancelled
// events come marked (IcsEvent::cancelled), so that every caller removes what they cancel.
// Texts keep the limits of calendar_limits.hpp and an end before the start becomes the start.
std::vector<IcsEvent> parse_ics_events(std::string_view text, IcsZones& zones);
// The same in the computer's zone.
std::vector<IcsEvent> parse_ics_events(std::string_view text);

// The same events handed to `each` one at a time, as each is read, so a large text needs no
// list of them; `each` answers false to stop the reading (then false).
bool for_each_ics_event(std::string_view text, IcsZones& zones,
                        const std::function<bool(IcsEvent&&)>& each);

}  // namespace qd
