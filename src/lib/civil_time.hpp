#pragma once
// UTC calendar dates and times of Unix seconds, and back, over the proleptic Gregorian
// calendar with 64-bit arithmetic (no time_t range or locale involved).
#include <cstdint>
#include <optional>
#include <string_view>

namespace qd {

struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Days since 1970-01-01 of a date (month 1..12; the day is not checked).
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// The UTC date and time of Unix seconds.
CivilTime civil_from_unix(std::int64_t unix_seconds);

// Whether the date exists (month 1..12, day within the month).
bool valid_civil_date(std::int64_t year, int month, int day);

// Unix seconds of an RFC 3339 date-time ("2025-03-04T10:00:00Z", "…T10:00:00.5+01:00"; "t",
// "z" and a blank in place of "T" accepted), its offset honoured and fractions dropped.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// Unix seconds of 00:00 UTC of a whole "YYYY-MM-DD" text.
std::optional<std::int64_t> parse_iso_date(std::string_view text);

}  // namespace qd
