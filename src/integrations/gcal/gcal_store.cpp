#include "integrations/gcal/gcal_store.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "calendar/calendar_store.hpp"
#include "lib/json.hpp"

namespace qd::gcal {

SyncWindow sync_window(std::int64_t now) {
  return {now - 2'592'000, now + 10'368'000};
}

Result<std::vector<GcalCalendar>> oldest_synced_first(sql::Connection& c,
                                                      std::vector<GcalCalendar> calendars) {
  Json ids = Json::array();
  for (const auto& cal : calendars) ids.push_back(cal.id);
  using Synced = std::pair<std::string, std::optional<std::int64_t>>;
  QD_TRY_ASSIGN(const auto rows, c.query_map("SELECT url, last_synced FROM calendars WHERE url IN "
                                             "(SELECT value FROM json_each(?1))",
                                             {ids.dump()}, [](const sql::Row& r) -> Result<Synced> {
                                               QD_TRY_ASSIGN(std::string url,
                                                             r.get<std::string>(0));
                                               if (r.is_null(1))
                                                 return Synced{std::move(url), std::nullopt};
                                               QD_TRY_ASSIGN(const auto at, r.get<std::int64_t>(1));
                                               return Synced{std::move(url), at};
                                             }));
  const std::map<std::string, std::optional<std::int64_t>> synced(rows.begin(), rows.end());
  auto when = [&](const GcalCalendar& cal) -> std::int64_t {
    const auto it = synced.find(cal.id);
    return it == synced.end() || !it->second ? std::numeric_limits<std::int64_t>::min()
                                             : *it->second;
  };
  std::stable_sort(calendars.begin(), calendars.end(),
                   [&](const auto& a, const auto& b) { return when(a) < when(b); });
  return calendars;
}

Result<std::int64_t> upsert_google_calendar(sql::Connection& c, const GcalCalendar& cal) {
  QD_TRY(c.execute(
      "INSERT INTO calendars (account_id, url, display_name, color, writable) "
      "VALUES (NULL, ?1, ?2, ?3, ?4) ON CONFLICT(url) DO UPDATE SET "
      "display_name=excluded.display_name, color=excluded.color, writable=excluded.writable",
      {cal.id, cal.summary, cal.color, cal.writable ? 1 : 0}));
  QD_TRY(
      c.execute("UPDATE calendars SET account_id = (SELECT id FROM accounts WHERE "
                "LOWER(email)=LOWER(?1)) WHERE url=?1 AND account_id IS NULL",
                {cal.id}));
  return c.query_scalar<std::int64_t>("SELECT id FROM calendars WHERE url=?1", {cal.id});
}

Result<std::int64_t> upsert_tasks_calendar(sql::Connection& c) {
  QD_TRY(
      c.execute("INSERT INTO calendars (account_id, url, display_name, color, writable) "
                "VALUES (NULL, ?1, 'Google Tasks', '#1a73e8', 0) ON CONFLICT(url) DO NOTHING",
                {kTasksCalendarUrl}));
  return c.query_scalar<std::int64_t>("SELECT id FROM calendars WHERE url=?1", {kTasksCalendarUrl});
}

Result<bool> write_calendar_row(sql::Connection& c, std::int64_t calendar_id, const GcalEvent& e) {
  if (is_dismissed(c, e.uid)) return false;
  QD_TRY(
      c.execute("INSERT INTO events (calendar_id, uid, etag, summary, start_ts, end_ts, location, "
                "all_day, description, meet_url, event_color) VALUES "
                "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) ON CONFLICT(calendar_id, uid) DO UPDATE SET "
                "etag=excluded.etag, summary=excluded.summary, start_ts=excluded.start_ts, "
                "end_ts=excluded.end_ts, location=excluded.location, all_day=excluded.all_day, "
                "description=excluded.description, meet_url=excluded.meet_url, "
                "event_color=excluded.event_color",
                {calendar_id, e.uid, e.etag, e.summary, e.start_ts, e.end_ts, e.location,
                 e.all_day ? 1 : 0, e.description, e.meet_url, e.event_color}));
  return true;
}

Result<bool> write_calendar_row(sql::Connection& c, std::int64_t calendar_id, const GcalTask& t) {
  QD_TRY(c.execute(
      "INSERT INTO events (calendar_id, uid, summary, start_ts, end_ts, location, all_day, "
      "event_color) VALUES (?1,?2,?3,?4,?5,'',1,'#1a73e8') ON CONFLICT(calendar_id, uid) DO "
      "UPDATE SET summary=excluded.summary, start_ts=excluded.start_ts, end_ts=excluded.end_ts",
      {calendar_id, t.id, "◻ " + t.title, t.due_ts, t.due_ts + 86400}));
  return true;
}

Result<void> remove_unlisted_google_calendars(sql::Connection& c,
                                              const std::vector<GcalCalendar>& listed) {
  Json ids = Json::array();
  for (const auto& cal : listed) ids.push_back(cal.id);
  QD_TRY(c.execute(
      "DELETE FROM calendars WHERE substr(url, 1, 11) <> 'durideda://' AND url NOT IN (SELECT "
      "value FROM json_each(?1))",
      {ids.dump()}));
  return {};
}

Result<void> finish_calendar(sql::Connection& c, std::int64_t calendar_id,
                             const std::unordered_set<std::string>& read_uids,
                             const SyncWindow* window) {
  QD_TRY(remove_events_not_read(c, calendar_id, read_uids, window));
  QD_TRY(c.execute("UPDATE calendars SET last_synced=strftime('%s','now') WHERE id=?1",
                   {calendar_id}));
  return {};
}

}  // namespace qd::gcal
