#pragma once
// Where a series stands when its first start does not take place (an EXDATE takes it away, or
// a moved or cancelled occurrence replaces it): at its first occurrence that does, found by
// stepping its RRULE and RDATE only that far. The series stays one stored event.
#include <cstdint>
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

// The series' first occurrence that is neither excluded nor in `replaced` (the instants of
// its occurrences that components of their own stand for).
FirstOccurrence first_occurrence(const IcsSeriesTimes& series,
                                 const std::vector<std::int64_t>& replaced, IcsZones& zones);

// The instants of an EXDATE or RDATE line's values (a period's start for RDATE periods).
void add_ics_instants(std::string_view params, std::string_view values, IcsZones& zones,
                      std::vector<std::int64_t>& out);

}  // namespace qd
