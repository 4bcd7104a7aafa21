#pragma once
// DTSTART and DTEND values: dates, UTC times and wall-clock times in a named or the
// computer's zone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/ics_zone.hpp"

namespace qd {

struct IcsTime {
  std::int64_t unix_seconds = 0;
  bool all_day = false;
};

// `params` is the text after the property name's ";" (may be empty), `value` the text after
// the line's ":". All-day for VALUE=DATE or a bare eight-character date; UTC when the value
// ends in "Z"; otherwise a wall-clock reading in the TZID's zone when the zone database knows
// it, else in the computer's zone. Only the value's digits count (YYYYMMDD, then HHMMSS when
// all six are there, else midnight). A reading that the zone skips or repeats is taken as
// UTC. None for fewer than eight digits or a date or time that does not exist.
std::optional<IcsTime> parse_ics_datetime(std::string_view params, std::string_view value,
                                          IcsZones& zones);

// The same reading before it is placed in time: the wall-clock date and time as seconds
// since 1970-01-01 00:00 of that wall clock, so that a series can step its days in it.
struct IcsWallTime {
  std::int64_t wall = 0;
  bool all_day = false;
  bool utc = false;
};
std::optional<IcsWallTime> parse_ics_wall_time(std::string_view params, std::string_view value);
// The reading written back as a DTSTART value: "YYYYMMDD" for a date, else "YYYYMMDDTHHMMSS",
// with "Z" when UTC (years past 9999 are written as 9999-12-31).
std::string format_ics_wall_time(const IcsWallTime& t);
// The instant of a wall-clock reading with those parameters (its TZID's zone, else the
// computer's; as UTC when `utc` or when the zone skips or repeats the reading).
std::int64_t ics_wall_instant(std::string_view params, const IcsWallTime& t, IcsZones& zones);

// Days from 1970-01-01 to the proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};
CivilDate civil_from_days(std::int64_t days);
unsigned days_in_month(std::int64_t y, unsigned m);

}  // namespace qd
