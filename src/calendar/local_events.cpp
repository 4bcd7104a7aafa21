#include "calendar/local_events.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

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

}  // namespace

Result<std::vector<EventDto>> list_events(sql::Connection& c, std::int64_t from_ts,
                                          std::int64_t to_ts) {
  QD_TRY_ASSIGN(
      auto rows,
      sql::query_records<EventDto>(
          c,
          "SELECT e.id AS id, COALESCE(e.summary,'') AS summary, COALESCE(e.start_ts,0) AS "
          "start_ts, COALESCE(e.end_ts,0) AS end_ts, COALESCE(e.location,'') AS location, "
          "COALESCE(c.display_name,'') AS calendar, COALESCE(e.all_day,0) AS all_day, "
          "COALESCE(c.color,'') AS color, c.account_id AS account_id, COALESCE(e.uid,'') AS uid, "
          "COALESCE(c.url,'') AS cal_url, COALESCE(e.description,'') AS description, "
          "COALESCE(e.meet_url,'') AS meet_url, COALESCE(e.event_color,'') AS event_color, "
          "0 AS recurring FROM events e JOIN calendars c ON c.id = e.calendar_id "
          "WHERE e.start_ts >= ?1 AND e.start_ts <= ?2 "
          "ORDER BY e.start_ts, e.id",
          {from_ts, to_ts}));
  google_first_within_a_second(rows);

  // Both tests run for every event: one dropped for its uid still records its pair.
  std::unordered_set<std::string> seen_uids;
  std::unordered_set<std::string> seen_pairs;  // lower-cased trimmed summary, NUL, start
  seen_uids.reserve(rows.size());
  seen_pairs.reserve(rows.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EventDto& e = rows[i];
    const bool new_uid = e.uid.empty() || seen_uids.insert(e.uid).second;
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
  QD_TRY(c.execute("UPDATE events SET start_ts=?1, end_ts=?2 WHERE id=?3", {start_ts, end_ts, id}));
  return {};
}

}  // namespace qd
