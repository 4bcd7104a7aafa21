#pragma once
// The one stepper of a series' occurrences (RRULE, RDATE, EXDATE): where a series stands when
// its first start does not take place, and which occurrences a range of time holds. A series
// stays one stored event; its times are kept as iCalendar lines and stepped when read.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ics_datetime.hpp"
#include "calendar/ics_zone.hpp"

namespace qd {

struct IcsSeriesTimes {
  std::string start_params;  // DTSTART's parameters (its TZID)
  IcsWallTime start;         // DTSTART as written
  std::int64_t start_ts = 0;
  std::string rrule;                  // empty without one
  std::vector<std::int64_t> rdates;   // instants
  std::vector<std::int64_t> exdates;  // instants
};

struct FirstOccurrence {
  enum Kind {
    kAt,       // at `start_ts`
    kNone,     // every occurrence is taken away
    kUnknown,  // a rule this reader does not step (by hour, by week number, ...)
  } kind = kUnknown;
  std::int64_t start_ts = 0;
};

struct IcsOccurrence {
  std::int64_t start_ts = 0;
  std::optional<std::int64_t> wall;  // its wall-clock start; none for an RDATE
};

enum class OccurrenceWalk {
  kEnded,    // every occurrence was handed
  kStopped,  // `each` asked to stop
  kUnknown,  // a rule this reader does not step: only what precedes its first step was handed
  kTooFar,   // the rule was stepped as far as one series may be, and no further
};

// Hands `each` the series' occurrences in time order, from its first start (RRULE and RDATE
// merged, an instant once), leaving out those in `skip` (sorted). A rule without COUNT may
// pass over, unhanded, occurrences that start days before `from_ts`. `each` answers false to
// stop.
OccurrenceWalk step_occurrences(const IcsSeriesTimes& series, const std::vector<std::int64_t>& skip,
                                std::int64_t from_ts, IcsZones& zones,
                                const std::function<bool(const IcsOccurrence&)>& each);

// The series' times as the iCalendar lines they were read from (DTSTART, RRULE, and RDATE and
// EXDATE as UTC instants), with `also_excluded` added to its EXDATEs.
std::string series_times_text(const IcsSeriesTimes& series,
                              const std::vector<std::int64_t>& also_excluded);
// The same lines read back; none when they hold no DTSTART.
std::optional<IcsSeriesTimes> read_series_times(std::string_view text, IcsZones& zones);

// The series' first occurrence that is neither excluded nor in `replaced` (the instants of
// its occurrences that components of their own stand for).
FirstOccurrence first_occurrence(const IcsSeriesTimes& series,
                                 const std::vector<std::int64_t>& replaced, IcsZones& zones);

// The instants of an EXDATE or RDATE line's values (a period's start for RDATE periods).
void add_ics_instants(std::string_view params, std::string_view values, IcsZones& zones,
                      std::vector<std::int64_t>& out);

}  // namespace qd
