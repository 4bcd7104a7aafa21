/*
 * Turns the digits of an iCalendar date into seconds on a wall clock, and those seconds into an
 * instant once a zone is chosen. Parsing and formatting share the day-number arithmetic, which
 * works in years starting in March within 400-year eras of 146097 days. Keeping the reading apart
 * from its zone lets callers step or rewrite it first; parse_ics_datetime does both steps in one
 * go.
 */
#include "calendar/ics_datetime.hpp"

#include <algorithm>
#include <cstdio>

#include "calendar/ics_line.hpp"
#include "lib/text_trim.hpp"

namespace qd {

namespace {

bool leap_year(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned two(const char* d) {
  return static_cast<unsigned>((d[0] - '0') * 10 + (d[1] - '0'));
}

}  // namespace

// `m` must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  // Division truncates toward zero, so a negative day is lowered first to land in the era before
  // it.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // March to July, like August to December, last 153 days, so this linear formula finds the month
  // without a table. Day 0 gives doy 306 and mp 10, which is January 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last:
  // 1970-01-01 is day 306 of 1969 and comes out as 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<IcsWallTime> parse_ics_wall_time(std::string_view params, std::string_view value) {
  const std::string trimmed = trim_unicode_white_space(value);
  IcsWallTime out;
  const auto kind = ics_param(params, "VALUE");
  out.all_day = (kind && ascii_iequals(*kind, "DATE")) ||
                (trimmed.size() == 8 && trimmed.find('T') == std::string::npos);
  out.utc = !trimmed.empty() && (trimmed.back() == 'Z' || trimmed.back() == 'z');

  char digits[14];
  std::size_t n = 0;
  for (char c : trimmed) {
    // Separators are skipped, so "2024-02-29" reads like "20240229"; digits past the fourteenth
    // are counted but not kept.
    if (c < '0' || c > '9') continue;
    if (n < sizeof digits) digits[n] = c;
    ++n;
  }
  if (n < 8) return std::nullopt;
  const std::int64_t year = two(digits) * 100 + two(digits + 2);
  const unsigned month = two(digits + 4);
  const unsigned day = two(digits + 6);
  unsigned hour = 0, minute = 0, second = 0;
  if (n >= 14) {
    hour = two(digits + 8);
    minute = two(digits + 10);
    second = two(digits + 12);
  }
  // The month is tested before days_in_month uses it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  out.wall = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
             static_cast<std::int64_t>(second);
  return out;
}

std::string format_ics_wall_time(const IcsWallTime& t) {
  constexpr std::int64_t kLast = 2'932'896LL * 86'400 + 86'399;  // 9999-12-31T23:59:59
  // Readings before 1970 become 1970-01-01 00:00, so the divisions below never see a negative
  // number.
  const std::int64_t wall = std::clamp<std::int64_t>(t.wall, 0, kLast);
  const std::int64_t days = wall / 86'400;
  const std::int64_t secs = wall - days * 86'400;
  const CivilDate c = civil_from_days(days);
  char buf[96];
  if (t.all_day)
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u", static_cast<long long>(c.year), c.month,
                  c.day);
  else
    std::snprintf(buf, sizeof buf, "%04lld%02u%02uT%02lld%02lld%02lld%s",
                  static_cast<long long>(c.year), c.month, c.day,
                  static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                  static_cast<long long>(secs % 60), t.utc ? "Z" : "");
  return buf;
}

std::int64_t ics_wall_instant(std::string_view params, const IcsWallTime& t, IcsZones& zones) {
  // A "Z" wins over any TZID.
  if (t.utc) return t.wall;
  const auto tzid = ics_param(params, "TZID");
  GTimeZone* zone = tzid ? zones.zone_for_tzid(*tzid) : zones.local();
  return wall_clock_instant(zone, t.wall).value_or(t.wall);
}

std::optional<IcsTime> parse_ics_datetime(std::string_view params, std::string_view value,
                                          IcsZones& zones) {
  const auto wall = parse_ics_wall_time(params, value);
  if (!wall) return std::nullopt;
  return IcsTime{ics_wall_instant(params, *wall, zones), wall->all_day};
}

}  // namespace qd
