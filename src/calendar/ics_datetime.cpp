#include "calendar/ics_datetime.hpp"

#include "calendar/ics_line.hpp"
#include "lib/text_trim.hpp"

namespace qd {

namespace {

bool leap_year(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

unsigned two(const char* d) {
  return static_cast<unsigned>((d[0] - '0') * 10 + (d[1] - '0'));
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<IcsTime> parse_ics_datetime(std::string_view params, std::string_view value,
                                          IcsZones& zones) {
  const std::string trimmed = trim_unicode_white_space(value);
  IcsTime out;
  const auto kind = ics_param(params, "VALUE");
  out.all_day = (kind && ascii_iequals(*kind, "DATE")) ||
                (trimmed.size() == 8 && trimmed.find('T') == std::string::npos);
  const bool utc = !trimmed.empty() && (trimmed.back() == 'Z' || trimmed.back() == 'z');

  char digits[14];
  std::size_t n = 0;
  for (char c : trimmed) {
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
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  const std::int64_t wall = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                            static_cast<std::int64_t>(second);
  out.unix_seconds = wall;
  if (utc) return out;
  const auto tzid = ics_param(params, "TZID");
  GTimeZone* zone = tzid ? zones.zone_for_tzid(*tzid) : zones.local();
  if (auto instant = wall_clock_instant(zone, wall)) out.unix_seconds = *instant;
  return out;
}

}  // namespace qd
