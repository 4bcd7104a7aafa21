#include "calendar/local_events.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "calendar/calendar_limits.hpp"
#include "calendar/ics_datetime.hpp"
#include "calendar/ics_recurrence.hpp"
#include "lib/json.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

// The program's own calendars (imports, CalDAV, invitations) have addresses of this scheme;
// the rest are Google's. Compared as SQL's LIKE would, ignoring ASCII case.
bool own_calendar(std::string_view url) {
  constexpr std::string_view scheme = "durideda://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char ch = url[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != scheme[i]) return false;
  }
  return true;
}

// Rows in start order: within a second, Google's events move before the program's own
// calendars', each side keeping its order. Done here rather than by the statement, whose
// second sort key made SQLite sort every row the index had already put in order.
void google_first_within_a_second(std::vector<EventDto>& rows) {
  for (std::size_t from = 0; from < rows.size();) {
    std::size_t to = from + 1;
    while (to < rows.size() && rows[to].start_ts == rows[from].start_ts) ++to;
    if (to - from > 1)
      std::stable_partition(rows.begin() + static_cast<std::ptrdiff_t>(from),
                            rows.begin() + static_cast<std::ptrdiff_t>(to),
                            [](const EventDto& e) { return !own_calendar(e.cal_url); });
    from = to;
  }
}

// A series as stored: its row and its times.
struct StoredSeries {
  std::int64_t id = 0;
  std::int64_t calendar_id = 0;
  std::string uid;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::string times;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::StoredSeries, "StoredSeries",
          {field("id", &StoredSeries::id), field("calendar_id", &StoredSeries::calendar_id),
           field("uid", &StoredSeries::uid), field("start_ts", &StoredSeries::start_ts),
           field("end_ts", &StoredSeries::end_ts), field("times", &StoredSeries::times)})

namespace qd {

namespace {

// The columns of an EventDto; an occurrence stored as a row of its own (moved, or changed)
// shows its series' uid.
constexpr std::string_view kEventColumns =
    "SELECT e.id AS id, COALESCE(e.summary,'') AS summary, COALESCE(e.start_ts,0) AS "
    "start_ts, COALESCE(e.end_ts,0) AS end_ts, COALESCE(e.location,'') AS location, "
    "COALESCE(c.display_name,'') AS calendar, COALESCE(e.all_day,0) AS all_day, "
    "COALESCE(c.color,'') AS color, c.account_id AS account_id, CASE WHEN e.recurrence_ts IS "
    "NOT NULL AND instr(e.uid, ';RECURRENCE-ID=')>1 THEN substr(e.uid, 1, instr(e.uid, "
    "';RECURRENCE-ID=')-1) ELSE COALESCE(e.uid,'') END AS uid, COALESCE(c.url,'') AS cal_url, "
    "COALESCE(e.description,'') AS description, COALESCE(e.meet_url,'') AS meet_url, "
    "COALESCE(e.event_color,'') AS event_color, (e.recurrence_ts IS NOT NULL) AS recurring "
    "FROM events e JOIN calendars c ON c.id = e.calendar_id ";

// Times outside years 1970 to 9999 hold no event.
constexpr std::int64_t kLatestTime = 253'402'300'799;

std::string series_key(std::int64_t calendar_id, std::string_view uid) {
  std::string key = std::to_string(calendar_id);
  key.push_back('\0');
  key += uid;
  return key;
}

// Per series (series_key), the slots that occurrences stored as rows of their own stand for.
Result<std::unordered_map<std::string, std::vector<std::int64_t>>> stored_occurrence_slots(
    sql::Connection& c) {
  std::unordered_map<std::string, std::vector<std::int64_t>> out;
  QD_TRY(c.query_map(
      "SELECT calendar_id, uid, recurrence_ts FROM events WHERE recurrence_ts "
      "IS NOT NULL",
      {}, [&](const sql::Row& r) -> Result<bool> {
        QD_TRY_ASSIGN(const auto calendar_id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(const auto uid, r.get<std::string>(1));
        QD_TRY_ASSIGN(const auto slot, r.get<std::int64_t>(2));
        const auto cut = uid.find(";RECURRENCE-ID=");
        if (cut != std::string::npos)
          out[series_key(calendar_id, std::string_view(uid).substr(0, cut))].push_back(slot);
        return true;
      }));
  return out;
}

// Each occurrence of the series that overlaps [from_ts, to_ts), at most
// kMaxOccurrencesPerSeries of them; a rule this reader does not step keeps the series at its
// first start.
struct SeriesSpan {
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
};

bool overlaps(std::int64_t start, std::int64_t end, std::int64_t from_ts, std::int64_t to_ts) {
  return start < to_ts && (end > from_ts || start >= from_ts);
}

std::vector<SeriesSpan> series_in_range(const StoredSeries& s, std::vector<std::int64_t> skip,
                                        std::int64_t from_ts, std::int64_t to_ts, IcsZones& zones) {
  std::vector<SeriesSpan> out;
  const auto times = read_series_times(s.times, zones);
  const std::int64_t length = std::max<std::int64_t>(s.end_ts - s.start_ts, 0);
  const auto as_stored = [&] {
    if (overlaps(s.start_ts, s.end_ts, from_ts, to_ts)) out.push_back({s.start_ts, s.end_ts});
    return out;
  };
  if (!times) return as_stored();
  skip.insert(skip.end(), times->exdates.begin(), times->exdates.end());
  std::sort(skip.begin(), skip.end());
  const OccurrenceWalk walk =
      step_occurrences(*times, skip, from_ts - length, zones, [&](const IcsOccurrence& o) {
        if (o.start_ts >= to_ts) return false;
        // A wall-clock length: a meeting at nine ends at ten on either side of a clock change.
        const std::int64_t end =
            o.wall ? ics_wall_instant(times->start_params,
                                      {*o.wall + length, times->start.all_day, times->start.utc},
                                      zones)
                   : o.start_ts + length;
        if (overlaps(o.start_ts, end, from_ts, to_ts)) out.push_back({o.start_ts, end});
        return out.size() < kMaxOccurrencesPerSeries;
      });
  if (walk == OccurrenceWalk::kUnknown) {
    out.clear();
    return as_stored();
  }
  return out;
}

// The occurrences of every stored series in the range, as rows: the series' own fields, the
// occurrence's times.
Result<std::vector<EventDto>> series_occurrences(sql::Connection& c, std::int64_t from_ts,
                                                 std::int64_t to_ts) {
  QD_TRY_ASSIGN(const auto series,
                sql::query_records<StoredSeries>(
                    c,
                    "SELECT id, calendar_id, uid, COALESCE(start_ts,0) AS start_ts, "
                    "COALESCE(end_ts,0) AS end_ts, raw_ical AS times FROM events WHERE raw_ical "
                    "IS NOT NULL AND start_ts < ?1",
                    {to_ts}));
  if (series.empty()) return std::vector<EventDto>{};
  QD_TRY_ASSIGN(const auto slots, stored_occurrence_slots(c));
  IcsZones zones;
  std::unordered_map<std::int64_t, std::vector<SeriesSpan>> spans;
  Json ids = Json::array();
  for (const StoredSeries& s : series) {
    const auto it = slots.find(series_key(s.calendar_id, s.uid));
    auto in_range = series_in_range(s, it == slots.end() ? std::vector<std::int64_t>{} : it->second,
                                    from_ts, to_ts, zones);
    if (in_range.empty()) continue;
    ids.push_back(s.id);
    spans.emplace(s.id, std::move(in_range));
  }
  if (spans.empty()) return std::vector<EventDto>{};
  QD_TRY_ASSIGN(
      const auto rows,
      sql::query_records<EventDto>(
          c, std::string(kEventColumns) + "WHERE e.id IN (SELECT value FROM json_each(?1))",
          {ids.dump()}));
  std::vector<EventDto> out;
  for (const EventDto& row : rows)
    for (const SeriesSpan& span : spans[row.id]) {
      EventDto& e = out.emplace_back(row);
      e.start_ts = span.start_ts;
      e.end_ts = span.end_ts;
      e.recurring = true;
    }
  return out;
}

}  // namespace

Result<std::vector<EventDto>> list_events(sql::Connection& c, std::int64_t from_ts,
                                          std::int64_t to_ts) {
  from_ts = std::clamp<std::int64_t>(from_ts, 0, kLatestTime);
  to_ts = std::clamp<std::int64_t>(to_ts, 0, kLatestTime);
  // An event that overlaps the range began at most the longest event's length before it.
  QD_TRY_ASSIGN(const auto longest, c.query_scalar<std::optional<std::int64_t>>(
                                        "SELECT MAX(end_ts - start_ts) FROM events"));
  QD_TRY_ASSIGN(auto rows,
                sql::query_records<EventDto>(
                    c,
                    std::string(kEventColumns) +
                        "WHERE e.start_ts < ?2 AND e.start_ts >= ?1 - ?3 AND (e.end_ts > ?1 OR "
                        "e.start_ts >= ?1) AND e.raw_ical IS NULL ORDER BY e.start_ts, e.id",
                    {from_ts, to_ts, std::max<std::int64_t>(longest.value_or(0), 0)}));
  QD_TRY_ASSIGN(auto occurrences, series_occurrences(c, from_ts, to_ts));
  if (!occurrences.empty()) {
    // The index gave the single events in order; the occurrences are put among them.
    const auto by_start = [](const EventDto& a, const EventDto& b) {
      return a.start_ts != b.start_ts ? a.start_ts < b.start_ts : a.id < b.id;
    };
    std::sort(occurrences.begin(), occurrences.end(), by_start);
    const auto middle = static_cast<std::ptrdiff_t>(rows.size());
    rows.insert(rows.end(), std::make_move_iterator(occurrences.begin()),
                std::make_move_iterator(occurrences.end()));
    std::inplace_merge(rows.begin(), rows.begin() + middle, rows.end(), by_start);
  }
  google_first_within_a_second(rows);

  // Both tests run for every event: one dropped for its uid still records its pair. The
  // occurrences of one series share its uid, so theirs is told apart by their start.
  std::unordered_set<std::string> seen_uids;
  std::unordered_set<std::string> seen_pairs;  // lower-cased trimmed summary, NUL, start
  seen_uids.reserve(rows.size());
  seen_pairs.reserve(rows.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EventDto& e = rows[i];
    std::string uid_key = e.uid;
    if (e.recurring) {
      uid_key.push_back('\0');
      uid_key += std::to_string(e.start_ts);
    }
    const bool new_uid = e.uid.empty() || seen_uids.insert(std::move(uid_key)).second;
    std::string pair = unicode_lower(trim_unicode_white_space(e.summary));
    pair.push_back('\0');
    pair += std::to_string(e.start_ts);
    const bool new_pair = seen_pairs.insert(std::move(pair)).second;
    if (!new_pair || !new_uid) continue;
    if (kept != i) rows[kept] = std::move(e);
    ++kept;
  }
  rows.resize(kept);
  return rows;
}

Result<std::vector<CalendarDto>> writable_calendars(sql::Connection& c) {
  return sql::query_records<CalendarDto>(
      c,
      "SELECT url, COALESCE(display_name,'') AS name, COALESCE(color,'') AS color, account_id "
      "FROM calendars WHERE COALESCE(writable,1)=1 ORDER BY (account_id IS NULL), display_name");
}

Result<std::int64_t> local_calendar_count(sql::Connection& c) {
  return c.query_scalar<std::int64_t>(
      "SELECT (SELECT COUNT(*) FROM calendars WHERE url LIKE 'durideda://%' AND url NOT LIKE "
      "'durideda://gtasks%') + (SELECT COUNT(*) FROM accounts a WHERE TRIM(COALESCE(a.caldav_url,"
      "''))<>'' AND NOT EXISTS (SELECT 1 FROM calendars k WHERE k.account_id=a.id))");
}

Result<void> delete_local_event(sql::Connection& c, std::int64_t id) {
  auto uid = c.query_scalar<std::string>("SELECT COALESCE(uid,'') FROM events WHERE id=?1", {id});
  if (uid && !uid->empty())
    (void)c.execute("INSERT OR IGNORE INTO dismissed_events (uid) VALUES (?1)", {*uid});
  QD_TRY(c.execute("DELETE FROM events WHERE id=?1", {id}));
  return {};
}

Result<std::int64_t> show_hidden_events(sql::Connection& c) {
  return c.execute("DELETE FROM dismissed_events");
}

Result<void> update_local_event(sql::Connection& c, std::int64_t id, std::int64_t start_ts,
                                std::int64_t end_ts) {
  QD_TRY_ASSIGN(const auto recurring,
                c.query_map("SELECT 1 FROM events WHERE id=?1 AND (raw_ical IS NOT NULL OR "
                            "recurrence_ts IS NOT NULL)",
                            {id}, [](const sql::Row&) -> Result<bool> { return true; }));
  if (!recurring.empty())
    return AppError::calendar(
        "a recurring event can't be moved here: its times follow its series in the calendar "
        "it came from");
  QD_TRY(c.execute("UPDATE events SET start_ts=?1, end_ts=?2 WHERE id=?3", {start_ts, end_ts, id}));
  return {};
}

}  // namespace qd
