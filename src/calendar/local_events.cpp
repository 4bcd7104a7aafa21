#include "calendar/local_events.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

// An event's row without its calendar: the few calendars are read once, not joined per row.
struct StoredEvent {
  std::int64_t id = 0;
  std::string summary;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::string location;
  bool all_day = false;
  std::string uid;
  std::string description;
  std::string meet_url;
  std::string event_color;
  std::int64_t calendar_id = 0;
};

struct EventCalendar {
  std::int64_t id = 0;
  std::string url;
  std::string name;
  std::string color;
  std::optional<std::int64_t> account_id;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::StoredEvent, "StoredEvent",
          {field("id", &StoredEvent::id), field("summary", &StoredEvent::summary),
           field("start_ts", &StoredEvent::start_ts), field("end_ts", &StoredEvent::end_ts),
           field("location", &StoredEvent::location), field("all_day", &StoredEvent::all_day),
           field("uid", &StoredEvent::uid), field("description", &StoredEvent::description),
           field("meet_url", &StoredEvent::meet_url),
           field("event_color", &StoredEvent::event_color),
           field("calendar_id", &StoredEvent::calendar_id)})

QD_RECORD(qd::EventCalendar, "EventCalendar",
          {field("id", &EventCalendar::id), field("url", &EventCalendar::url),
           field("name", &EventCalendar::name), field("color", &EventCalendar::color),
           field("account_id", &EventCalendar::account_id)})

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

}  // namespace

Result<std::vector<EventDto>> list_events(sql::Connection& c, std::int64_t from_ts,
                                          std::int64_t to_ts) {
  QD_TRY_ASSIGN(const auto calendars,
                sql::query_records<EventCalendar>(
                    c,
                    "SELECT id, COALESCE(url,'') AS url, COALESCE(display_name,'') AS name, "
                    "COALESCE(color,'') AS color, account_id FROM calendars"));
  std::unordered_map<std::int64_t, const EventCalendar*> calendar_of;
  for (const EventCalendar& k : calendars) calendar_of.emplace(k.id, &k);

  // The time index gives the rows by start, and by id within a second, with no sort.
  QD_TRY_ASSIGN(auto stored,
                sql::query_records<StoredEvent>(
                    c,
                    "SELECT id, COALESCE(summary,'') AS summary, COALESCE(start_ts,0) AS start_ts, "
                    "COALESCE(end_ts,0) AS end_ts, COALESCE(location,'') AS location, "
                    "COALESCE(all_day,0) AS all_day, COALESCE(uid,'') AS uid, "
                    "COALESCE(description,'') AS description, COALESCE(meet_url,'') AS meet_url, "
                    "COALESCE(event_color,'') AS event_color, calendar_id "
                    "FROM events WHERE start_ts >= ?1 AND start_ts <= ?2 ORDER BY start_ts, id",
                    {from_ts, to_ts}));

  std::vector<EventDto> rows;
  std::vector<bool> own;
  rows.reserve(stored.size());
  own.reserve(stored.size());
  for (StoredEvent& s : stored) {
    const auto k = calendar_of.find(s.calendar_id);
    if (k == calendar_of.end()) continue;  // as the join left it out
    const EventCalendar& cal = *k->second;
    rows.push_back(EventDto{s.id, std::move(s.summary), s.start_ts, s.end_ts, std::move(s.location),
                            cal.name, s.all_day, cal.color, cal.account_id, std::move(s.uid),
                            cal.url, std::move(s.description), std::move(s.meet_url),
                            std::move(s.event_color)});
    own.push_back(own_calendar(cal.url));
  }
  // Within a second, Google's events come before the program's own calendars'.
  for (std::size_t from = 0; from < rows.size();) {
    std::size_t to = from + 1;
    while (to < rows.size() && rows[to].start_ts == rows[from].start_ts) ++to;
    if (to - from > 1) {
      std::vector<std::size_t> order(to - from);
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = from + i;
      std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return !own[i]; });
      std::vector<EventDto> run;
      run.reserve(order.size());
      for (std::size_t i : order) run.push_back(std::move(rows[i]));
      std::move(run.begin(), run.end(), rows.begin() + static_cast<std::ptrdiff_t>(from));
    }
    from = to;
  }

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

Result<void> update_local_event(sql::Connection& c, std::int64_t id, std::int64_t start_ts,
                                std::int64_t end_ts) {
  QD_TRY(c.execute("UPDATE events SET start_ts=?1, end_ts=?2 WHERE id=?3", {start_ts, end_ts, id}));
  return {};
}

}  // namespace qd
