#include "calendar/calendar_store.hpp"

#include <optional>

#include "calendar/ics_datetime.hpp"
#include "lib/json.hpp"

namespace qd {

namespace {

// The uids as a JSON array, for json_each.
std::string uid_list(const std::unordered_set<std::string>& uids) {
  Json out = Json::array();
  for (const auto& uid : uids) out.push_back(uid);
  return out.dump();
}

}  // namespace

Result<std::int64_t> ensure_import_calendar(sql::Connection& c, std::string_view url,
                                            std::string_view display_name) {
  QD_TRY(
      c.execute("INSERT INTO calendars (account_id, url, display_name, color, writable, "
                "last_synced) VALUES (NULL, ?1, ?2, ?3, 0, strftime('%s','now')) "
                "ON CONFLICT(url) DO UPDATE SET last_synced=strftime('%s','now')",
                {url, display_name, kLocalCalendarColor}));
  return c.query_scalar<std::int64_t>("SELECT id FROM calendars WHERE url=?1", {url});
}

bool is_dismissed(sql::Connection& c, std::string_view uid) {
  auto hit = c.query_scalar<std::int64_t>("SELECT 1 FROM dismissed_events WHERE uid=?1", {uid});
  return hit.ok();
}

bool is_dismissed(sql::Connection& c, const IcsEvent& e) {
  return is_dismissed(c, e.uid) || (!e.series_uid.empty() && is_dismissed(c, e.series_uid));
}

Result<void> upsert_event(sql::Connection& c, std::int64_t calendar_id, const IcsEvent& e) {
  const std::optional<std::string> times =
      e.series_times.empty() ? std::nullopt : std::optional<std::string>(e.series_times);
  QD_TRY(c.execute(
      "INSERT INTO events (calendar_id, uid, summary, start_ts, end_ts, location, all_day, "
      "sequence, dtstamp, recurs, raw_ical, recurrence_ts) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12) "
      "ON CONFLICT(calendar_id, uid) DO UPDATE SET summary=excluded.summary, "
      "start_ts=excluded.start_ts, end_ts=excluded.end_ts, location=excluded.location, "
      "all_day=excluded.all_day, sequence=excluded.sequence, dtstamp=excluded.dtstamp, "
      "recurs=excluded.recurs, raw_ical=excluded.raw_ical, recurrence_ts=excluded.recurrence_ts",
      {calendar_id, e.uid, e.summary, e.start_ts, e.end_ts, e.location, e.all_day, e.sequence,
       e.dtstamp, e.recurs ? 1 : 0, times, e.recurrence_ts}));
  return {};
}

EventVersion event_version(const IcsEvent& e) {
  return {e.sequence, e.dtstamp};
}

bool supersedes(const EventVersion& incoming, const EventVersion& kept) {
  if (incoming.sequence != kept.sequence) return incoming.sequence > kept.sequence;
  return incoming.dtstamp >= kept.dtstamp;
}

Result<void> remove_event(sql::Connection& c, std::int64_t calendar_id, std::string_view uid) {
  QD_TRY(c.execute("DELETE FROM events WHERE calendar_id=?1 AND uid=?2", {calendar_id, uid}));
  return {};
}

Result<void> remove_moved_occurrences(sql::Connection& c, std::int64_t calendar_id,
                                      std::string_view series_uid) {
  QD_TRY(c.execute("DELETE FROM events WHERE calendar_id=?1 AND substr(uid, 1, length(?2))=?2",
                   {calendar_id, std::string(series_uid) + ";RECURRENCE-ID="}));
  return {};
}

Result<void> remove_occurrences_not_read(sql::Connection& c, std::int64_t calendar_id,
                                         const std::unordered_set<std::string>& read) {
  QD_TRY(c.execute(
      "DELETE FROM events WHERE calendar_id=?1 AND recurrence_ts IS NOT NULL AND uid NOT IN "
      "(SELECT value FROM json_each(?2))",
      {calendar_id, uid_list(read)}));
  return {};
}

Result<void> remove_cancelled(sql::Connection& c, std::int64_t calendar_id, const IcsEvent& e) {
  QD_TRY(remove_event(c, calendar_id, e.uid));
  if (e.series_cancelled) QD_TRY(remove_moved_occurrences(c, calendar_id, e.uid));
  // A cancelled occurrence that came on its own (a mail cancelling one meeting of a series):
  // its series no longer takes place then.
  if (e.recurrence_ts && !e.series_uid.empty()) {
    const std::string exdate =
        "EXDATE:" + format_ics_wall_time({*e.recurrence_ts, false, true}) + "\r\n";
    QD_TRY(
        c.execute("UPDATE events SET raw_ical=raw_ical || ?3 WHERE calendar_id=?1 AND uid=?2 "
                  "AND raw_ical IS NOT NULL AND instr(raw_ical, ?3)=0",
                  {calendar_id, e.series_uid, exdate}));
  }
  return {};
}

Result<void> remove_events_not_read(sql::Connection& c, std::int64_t calendar_id,
                                    const std::unordered_set<std::string>& read,
                                    const EventWindow* within, std::int64_t margin) {
  const std::string listed = uid_list(read);
  if (within)
    QD_TRY(c.execute(
        "DELETE FROM events WHERE calendar_id=?1 AND uid NOT IN (SELECT value FROM json_each(?2)) "
        "AND ((start_ts>=?3+?5 AND start_ts<=?4-?5) OR (whole_read=1 AND (recurs=1 OR "
        "end_ts>?3+CASE WHEN all_day=1 THEN ?5 ELSE 0 END)))",
        {calendar_id, listed, within->start, within->end, margin}));
  else
    QD_TRY(c.execute(
        "DELETE FROM events WHERE calendar_id=?1 AND uid NOT IN (SELECT value FROM json_each(?2))",
        {calendar_id, listed}));
  QD_TRY(
      c.execute("UPDATE events SET whole_read=(uid IN (SELECT value FROM json_each(?2))) "
                "WHERE calendar_id=?1",
                {calendar_id, listed}));
  return {};
}

Result<EventStored> store_ics_event(sql::Connection& c, std::int64_t calendar_id, const IcsEvent& e,
                                    CopyRule rule) {
  if (rule == CopyRule::server_copy) {
    if (e.cancelled) {
      QD_TRY(remove_cancelled(c, calendar_id, e));
      return EventStored::removed;
    }
    QD_TRY(upsert_event(c, calendar_id, e));
    return EventStored::written;
  }
  QD_TRY_ASSIGN(
      const auto kept,
      c.query_map(
          "SELECT COALESCE(sequence,0), COALESCE(dtstamp,0) FROM events WHERE calendar_id=?1 AND "
          "uid=?2",
          {calendar_id, e.uid}, [](const sql::Row& r) -> Result<EventVersion> {
            QD_TRY_ASSIGN(const std::int64_t sequence, r.get<std::int64_t>(0));
            QD_TRY_ASSIGN(const std::int64_t dtstamp, r.get<std::int64_t>(1));
            return EventVersion{sequence, dtstamp};
          }));
  if (!kept.empty() && !supersedes(event_version(e), kept.front())) return EventStored::kept;
  if (e.cancelled) {
    QD_TRY(remove_cancelled(c, calendar_id, e));
    return EventStored::removed;
  }
  QD_TRY(upsert_event(c, calendar_id, e));
  return EventStored::written;
}

}  // namespace qd
