#include "calendar/ics_recurrence.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "calendar/ics_line.hpp"

namespace qd {

namespace {

constexpr std::int64_t kDay = 86'400;
// Periods (days, weeks, months or years) stepped at most: a rule that yields nothing that
// takes place within them is taken as having nothing left.
constexpr int kMaxPeriods = 4000;
// Days looked at for one series, whatever its rule: past it the rule is not followed (the
// series stays at its first start), so a text of many odd series reads in bounded time.
constexpr std::int64_t kMaxDaysLooked = 20'000;

enum class Freq { kDaily, kWeekly, kMonthly, kYearly };

struct ByDay {
  int ordinal = 0;  // 0: every such weekday of the period; -1: the last; 2: the second
  int weekday = 0;  // 0 = Monday
};

struct Rule {
  Freq freq = Freq::kDaily;
  std::int64_t interval = 1;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> until;  // instant, inclusive
  std::vector<ByDay> by_day;
  std::vector<int> by_month_day;
  std::vector<int> by_month;
  std::vector<int> by_set_pos;
  int week_start = 0;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// 1970-01-01 was a Thursday.
int weekday_of(std::int64_t days) {
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

std::optional<int> weekday_named(std::string_view s) {
  static constexpr std::string_view kNames[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  for (int i = 0; i < 7; ++i)
    if (ascii_iequals(s, kNames[i])) return i;
  return std::nullopt;
}

std::optional<int> small_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 6) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

std::string_view trimmed_view(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <class Each>
bool each_item(std::string_view list, Each each) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (!each(trimmed_view(list.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

bool int_list(std::string_view list, int low, int high, std::vector<int>& out) {
  return each_item(list, [&](std::string_view v) {
    const auto n = small_int(v);
    if (!n || *n == 0 || *n < low || *n > high) return false;
    out.push_back(*n);
    return true;
  });
}

// None for a rule this reader does not step.
std::optional<Rule> read_rule(const IcsSeriesTimes& series, IcsZones& zones) {
  Rule r;
  bool have_freq = false;
  bool ok = true;
  std::string_view rest = series.rrule;
  while (ok && !rest.empty()) {
    const auto semi = rest.find(';');
    const std::string_view part = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed_view(part.substr(0, eq));
    const std::string_view value = trimmed_view(part.substr(eq + 1));
    if (ascii_iequals(key, "FREQ")) {
      have_freq = true;
      if (ascii_iequals(value, "DAILY"))
        r.freq = Freq::kDaily;
      else if (ascii_iequals(value, "WEEKLY"))
        r.freq = Freq::kWeekly;
      else if (ascii_iequals(value, "MONTHLY"))
        r.freq = Freq::kMonthly;
      else if (ascii_iequals(value, "YEARLY"))
        r.freq = Freq::kYearly;
      else
        ok = false;
    } else if (ascii_iequals(key, "INTERVAL")) {
      const auto n = small_int(value);
      ok = n && *n >= 1;
      if (ok) r.interval = *n;
    } else if (ascii_iequals(key, "COUNT")) {
      const auto n = small_int(value);
      ok = n && *n >= 1;
      if (ok) r.count = *n;
    } else if (ascii_iequals(key, "UNTIL")) {
      auto u = parse_ics_wall_time("", value);
      ok = u.has_value();
      if (ok) {
        if (u->all_day) u->wall += kDay - 1;  // a date: the whole day
        r.until = ics_wall_instant(u->utc ? "" : series.start_params, *u, zones);
      }
    } else if (ascii_iequals(key, "BYDAY")) {
      ok = each_item(value, [&](std::string_view v) {
        if (v.size() < 2) return false;
        const auto day = weekday_named(v.substr(v.size() - 2));
        const std::string_view ord = v.substr(0, v.size() - 2);
        const auto n = ord.empty() ? std::optional<int>(0) : small_int(ord);
        if (!day || !n || *n < -53 || *n > 53) return false;
        r.by_day.push_back({*n, *day});
        return true;
      });
    } else if (ascii_iequals(key, "BYMONTHDAY")) {
      ok = int_list(value, -31, 31, r.by_month_day);
    } else if (ascii_iequals(key, "BYMONTH")) {
      ok = int_list(value, 1, 12, r.by_month);
    } else if (ascii_iequals(key, "BYSETPOS")) {
      ok = int_list(value, -366, 366, r.by_set_pos);
    } else if (ascii_iequals(key, "WKST")) {
      const auto day = weekday_named(value);
      ok = day.has_value();
      if (ok) r.week_start = *day;
    } else if (ascii_iequals(key, "BYHOUR") || ascii_iequals(key, "BYMINUTE") ||
               ascii_iequals(key, "BYSECOND") || ascii_iequals(key, "BYYEARDAY") ||
               ascii_iequals(key, "BYWEEKNO")) {
      ok = false;
    }
  }
  if (!ok || !have_freq) return std::nullopt;
  return r;
}

bool month_day_matches(const std::vector<int>& days, unsigned d, unsigned len) {
  for (int n : days)
    if ((n > 0 && static_cast<unsigned>(n) == d) ||
        (n < 0 && static_cast<int>(len) + n + 1 == static_cast<int>(d)))
      return true;
  return false;
}

// `index` is the day's place (from 1) in a span of `len` days (a month or a year), for the
// ordinals of BYDAY.
bool weekday_matches(const std::vector<ByDay>& days, std::int64_t day, unsigned index,
                     unsigned len) {
  const int wd = weekday_of(day);
  for (const auto& b : days) {
    if (b.weekday != wd) continue;
    if (b.ordinal == 0) return true;
    if (b.ordinal > 0 && static_cast<unsigned>(b.ordinal) == (index - 1) / 7 + 1) return true;
    if (b.ordinal < 0 && static_cast<unsigned>(-b.ordinal) == (len - index) / 7 + 1) return true;
  }
  return false;
}

bool in_months(const Rule& r, std::int64_t day) {
  if (r.by_month.empty()) return true;
  const auto m = static_cast<int>(civil_from_days(day).month);
  return std::find(r.by_month.begin(), r.by_month.end(), m) != r.by_month.end();
}

// The days of one month that the rule's BYMONTHDAY and BYDAY name, else the series' day.
void month_days(const Rule& r, std::int64_t y, unsigned m, unsigned start_day,
                std::vector<std::int64_t>& out) {
  const unsigned len = days_in_month(y, m);
  const std::int64_t first = days_from_civil(y, m, 1);
  if (r.by_month_day.empty() && r.by_day.empty()) {
    if (start_day <= len) out.push_back(first + start_day - 1);
    return;
  }
  for (unsigned d = 1; d <= len; ++d) {
    const std::int64_t day = first + d - 1;
    if (!r.by_month_day.empty() && !month_day_matches(r.by_month_day, d, len)) continue;
    if (!r.by_day.empty() && !weekday_matches(r.by_day, day, d, len)) continue;
    out.push_back(day);
  }
}

// The days of period `p` (sorted), BYSETPOS applied.
std::vector<std::int64_t> period_days(const Rule& r, std::int64_t p, std::int64_t d0,
                                      const CivilDate& c0, std::int64_t& looked) {
  std::vector<std::int64_t> out;
  looked += r.freq == Freq::kDaily     ? 1
            : r.freq == Freq::kWeekly  ? 7
            : r.freq == Freq::kMonthly ? 31
                                       : 366;
  switch (r.freq) {
    case Freq::kDaily: {
      const std::int64_t day = d0 + p * r.interval;
      const CivilDate c = civil_from_days(day);
      const bool by_day_ok =
          r.by_day.empty() || std::any_of(r.by_day.begin(), r.by_day.end(), [&](const ByDay& b) {
            return b.weekday == weekday_of(day);
          });
      if (in_months(r, day) && by_day_ok &&
          (r.by_month_day.empty() ||
           month_day_matches(r.by_month_day, c.day, days_in_month(c.year, c.month))))
        out.push_back(day);
      break;
    }
    case Freq::kWeekly: {
      const std::int64_t week = d0 - (weekday_of(d0) - r.week_start + 7) % 7 + 7 * p * r.interval;
      for (std::int64_t day = week; day < week + 7; ++day) {
        const int wd = weekday_of(day);
        const bool named = r.by_day.empty()
                               ? wd == weekday_of(d0)
                               : std::any_of(r.by_day.begin(), r.by_day.end(),
                                             [&](const ByDay& b) { return b.weekday == wd; });
        if (named && in_months(r, day)) out.push_back(day);
      }
      break;
    }
    case Freq::kMonthly: {
      const std::int64_t index = c0.year * 12 + (c0.month - 1) + p * r.interval;
      const std::int64_t y = floor_div(index, 12);
      const auto m = static_cast<unsigned>(index - y * 12 + 1);
      if (r.by_month.empty() ||
          std::find(r.by_month.begin(), r.by_month.end(), static_cast<int>(m)) != r.by_month.end())
        month_days(r, y, m, c0.day, out);
      break;
    }
    case Freq::kYearly: {
      const std::int64_t y = c0.year + p * r.interval;
      if (!r.by_month.empty()) {
        std::vector<int> months = r.by_month;
        std::sort(months.begin(), months.end());
        for (int m : months) month_days(r, y, static_cast<unsigned>(m), c0.day, out);
      } else if (!r.by_month_day.empty()) {
        for (unsigned m = 1; m <= 12; ++m) month_days(r, y, m, c0.day, out);
      } else if (!r.by_day.empty()) {
        const std::int64_t first = days_from_civil(y, 1, 1);
        const auto len = static_cast<unsigned>(days_from_civil(y + 1, 1, 1) - first);
        for (unsigned i = 1; i <= len; ++i)
          if (weekday_matches(r.by_day, first + i - 1, i, len)) out.push_back(first + i - 1);
      } else {
        month_days(r, y, c0.month, c0.day, out);
      }
      break;
    }
  }
  if (r.by_set_pos.empty() || out.empty()) return out;
  std::vector<std::int64_t> picked;
  const auto size = static_cast<int>(out.size());
  for (int pos : r.by_set_pos) {
    const int i = pos > 0 ? pos - 1 : size + pos;
    if (i >= 0 && i < size) picked.push_back(out[static_cast<std::size_t>(i)]);
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  return picked;
}

}  // namespace

void add_ics_instants(std::string_view params, std::string_view values, IcsZones& zones,
                      std::vector<std::int64_t>& out) {
  each_item(values, [&](std::string_view v) {
    // A period ("start/end" or "start/duration") counts by its start.
    if (auto t = parse_ics_datetime(params, v.substr(0, v.find('/')), zones))
      out.push_back(t->unix_seconds);
    return true;
  });
}

namespace {

// Where a rule without COUNT may begin stepping to reach `from_day` (a few periods early): no
// occurrence it passes over ends after that day.
int first_period(const Rule& r, std::int64_t d0, const CivilDate& c0, std::int64_t from_day) {
  if (r.count || from_day <= d0) return 0;
  std::int64_t periods = 0;
  switch (r.freq) {
    case Freq::kDaily:
      periods = (from_day - d0) / r.interval;
      break;
    case Freq::kWeekly:
      periods = (from_day - d0) / (7 * r.interval);
      break;
    case Freq::kMonthly: {
      const CivilDate c = civil_from_days(from_day);
      periods = ((c.year - c0.year) * 12 + c.month - c0.month) / r.interval;
      break;
    }
    case Freq::kYearly:
      periods = (civil_from_days(from_day).year - c0.year) / r.interval;
      break;
  }
  return static_cast<int>(std::clamp<std::int64_t>(periods - 2, 0, 1'000'000'000));
}

}  // namespace

OccurrenceWalk step_occurrences(const IcsSeriesTimes& series, const std::vector<std::int64_t>& skip,
                                std::int64_t from_ts, IcsZones& zones,
                                const std::function<bool(const IcsOccurrence&)>& each) {
  std::vector<std::int64_t> rdates = series.rdates;
  std::sort(rdates.begin(), rdates.end());
  std::size_t next_rdate = 0;
  std::optional<std::int64_t> last;  // the instant handed last: an RDATE may repeat the rule's
  bool stopped = false;
  // Hands the occurrence unless it is skipped or repeats the one before; false once `each`
  // asked to stop.
  const auto hand = [&](const IcsOccurrence& o) {
    if (last && o.start_ts == *last) return true;
    last = o.start_ts;
    if (std::binary_search(skip.begin(), skip.end(), o.start_ts)) return true;
    stopped = !each(o);
    return !stopped;
  };
  const auto rdates_before = [&](std::int64_t t) {
    for (; next_rdate < rdates.size() && rdates[next_rdate] < t; ++next_rdate)
      if (!hand({rdates[next_rdate], std::nullopt})) return false;
    return true;
  };
  const auto finish = [&] {
    if (rdates_before(std::numeric_limits<std::int64_t>::max())) return OccurrenceWalk::kEnded;
    return OccurrenceWalk::kStopped;
  };

  if (!rdates_before(series.start_ts) || !hand({series.start_ts, series.start.wall}))
    return OccurrenceWalk::kStopped;
  if (series.rrule.empty()) return finish();
  const auto rule = read_rule(series, zones);
  if (!rule) return OccurrenceWalk::kUnknown;
  const std::int64_t d0 = floor_div(series.start.wall, kDay);
  const std::int64_t time_of_day = series.start.wall - d0 * kDay;
  const CivilDate c0 = civil_from_days(d0);
  std::int64_t counted = 1;  // the first start is the first occurrence
  std::int64_t looked = 0;
  const int p0 = first_period(*rule, d0, c0, floor_div(from_ts, kDay) - 2);
  for (int p = p0; p - p0 < kMaxPeriods; ++p) {
    if (looked > kMaxDaysLooked) return OccurrenceWalk::kTooFar;
    for (const std::int64_t day : period_days(*rule, p, d0, c0, looked)) {
      IcsWallTime at = series.start;
      at.wall = day * kDay + time_of_day;
      if (at.wall <= series.start.wall) continue;
      const std::int64_t t = ics_wall_instant(series.start_params, at, zones);
      if ((rule->until && t > *rule->until) || (rule->count && counted >= *rule->count))
        return finish();
      ++counted;
      if (!rdates_before(t) || !hand({t, at.wall})) return OccurrenceWalk::kStopped;
    }
  }
  return finish();
}

std::string series_times_text(const IcsSeriesTimes& series,
                              const std::vector<std::int64_t>& also_excluded) {
  std::string out = "DTSTART";
  if (!series.start_params.empty()) out += ";" + series.start_params;
  out += ":" + format_ics_wall_time(series.start) + "\r\n";
  if (!series.rrule.empty()) out += "RRULE:" + series.rrule + "\r\n";
  const auto instants = [&](const char* name, std::vector<std::int64_t> list) {
    if (list.empty()) return;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    out += name;
    for (std::size_t i = 0; i < list.size(); ++i)
      out += (i ? "," : ":") + format_ics_wall_time({list[i], false, true});
    out += "\r\n";
  };
  instants("RDATE", series.rdates);
  std::vector<std::int64_t> excluded = series.exdates;
  excluded.insert(excluded.end(), also_excluded.begin(), also_excluded.end());
  instants("EXDATE", std::move(excluded));
  return out;
}

std::optional<IcsSeriesTimes> read_series_times(std::string_view text, IcsZones& zones) {
  IcsSeriesTimes series;
  bool have_start = false;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    const auto p = split_ics_line(line);
    if (!p) continue;
    if (ascii_iequals(p->name, "DTSTART")) {
      const auto wall = parse_ics_wall_time(p->params, p->value);
      if (!wall) return std::nullopt;
      series.start_params.assign(p->params);
      series.start = *wall;
      series.start_ts = ics_wall_instant(p->params, *wall, zones);
      have_start = true;
    } else if (ascii_iequals(p->name, "RRULE")) {
      series.rrule.assign(trimmed_view(p->value));
    } else if (ascii_iequals(p->name, "RDATE")) {
      add_ics_instants(p->params, p->value, zones, series.rdates);
    } else if (ascii_iequals(p->name, "EXDATE")) {
      add_ics_instants(p->params, p->value, zones, series.exdates);
    }
  }
  if (!have_start) return std::nullopt;
  return series;
}

FirstOccurrence first_occurrence(const IcsSeriesTimes& series,
                                 const std::vector<std::int64_t>& replaced, IcsZones& zones) {
  std::vector<std::int64_t> taken = series.exdates;
  taken.insert(taken.end(), replaced.begin(), replaced.end());
  std::sort(taken.begin(), taken.end());
  std::optional<std::int64_t> best;
  const OccurrenceWalk walk =
      step_occurrences(series, taken, series.start_ts, zones, [&](const IcsOccurrence& o) {
        if (o.start_ts <= series.start_ts) return true;
        best = o.start_ts;
        return false;
      });
  if (walk == OccurrenceWalk::kUnknown || walk == OccurrenceWalk::kTooFar)
    return {FirstOccurrence::kUnknown, 0};
  if (!best) return {FirstOccurrence::kNone, 0};
  return {FirstOccurrence::kAt, *best};
}

}  // namespace qd
