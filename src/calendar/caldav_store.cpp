#include "calendar/caldav_store.hpp"

#include <optional>
#include <unordered_set>
#include <vector>

#include "calendar/caldav_href.hpp"
#include "calendar/caldav_xml.hpp"
#include "calendar/calendar_store.hpp"
#include "calendar/ics_events.hpp"
#include "lib/json.hpp"
#include "store/settings.hpp"

namespace qd {

namespace {

// The events read but not yet written, and what the steps so far came to.
struct EventSteps {
  Db& db;
  CaldavSession& session;
  std::int64_t calendar_id;
  std::vector<IcsEvent> pending;
  // Every uid the server still has, dismissed and cancelled ones too: a cancelled copy takes
  // away what it cancels when it is stored, not as an event the server no longer holds.
  std::unordered_set<std::string> returned;
  std::int64_t written = 0;
  std::optional<AppError> failed;

  Result<void> write_pending() {
    if (session.out_of_time()) return caldav_deadline_error(session.limits);
    QD_TRY_ASSIGN(auto guard, db.lock());
    sql::Connection& c = guard.conn();
    QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
    std::int64_t n = 0;
    for (const auto& e : pending) {
      if (is_dismissed(c, e)) continue;
      QD_TRY_ASSIGN(const EventStored stored,
                    store_ics_event(c, calendar_id, e, CopyRule::server_copy));
      n += stored == EventStored::written ? 1 : 0;
    }
    QD_TRY(tx.commit());
    written += n;
    return {};
  }

  // False once a step failed.
  bool step() {
    if (pending.empty()) return true;
    auto done = write_pending();
    pending.clear();
    if (!done) {
      failed = std::move(done).error();
      return false;
    }
    if (session.after_store_step) session.after_store_step(session);
    return true;
  }
};

}  // namespace

namespace {

std::string turn_key(std::int64_t account_id) {
  return "caldav_next_calendar_" + std::to_string(account_id);
}

}  // namespace

std::size_t caldav_first_turn(Db& db, std::int64_t account_id,
                              const std::vector<DavCalendar>& calendars) {
  auto guard = db.lock();
  if (!guard) return 0;
  auto next = read_setting(guard->conn(), turn_key(account_id));
  if (!next || !*next) return 0;
  for (std::size_t i = 0; i < calendars.size(); ++i)
    if (caldav_local_url(account_id, calendars[i].href) == **next) return i;
  return 0;
}

void remember_caldav_turn(Db& db, std::int64_t account_id, const DavCalendar& calendar) {
  // Not kept, the next run begins at the first calendar again: no worse than before.
  if (auto guard = db.lock())
    (void)write_setting(guard->conn(), turn_key(account_id),
                        caldav_local_url(account_id, calendar.href));
}

Result<std::int64_t> upsert_dav_calendar(sql::Connection& c, std::int64_t account_id,
                                         const DavCalendar& calendar) {
  const std::string url = caldav_local_url(account_id, calendar.href);
  QD_TRY(c.execute(
      "INSERT INTO calendars (account_id, url, display_name, color, writable, last_synced) "
      "VALUES (?1,?2,?3,'#2BB3A3',0,strftime('%s','now')) ON CONFLICT(url) DO UPDATE SET "
      "account_id=excluded.account_id, display_name=excluded.display_name, "
      "last_synced=strftime('%s','now')",
      {account_id, url, calendar.name}));
  return c.query_scalar<std::int64_t>("SELECT id FROM calendars WHERE url=?1", {url});
}

Result<DavStored> store_dav_answer(Db& db, CaldavSession& session, std::int64_t account_id,
                                   const DavCalendar& calendar, std::string answer, IcsZones& zones,
                                   const DavWindow& window) {
  if (session.out_of_time()) return caldav_deadline_error(session.limits);
  std::int64_t calendar_id = 0;
  {
    QD_TRY_ASSIGN(auto guard, db.lock());
    QD_TRY_ASSIGN(calendar_id, upsert_dav_calendar(guard.conn(), account_id, calendar));
  }
  const std::size_t per_step = std::max<std::size_t>(session.limits.events_per_step, 1);
  EventSteps steps{db, session, calendar_id, {}, {}, 0, std::nullopt};
  steps.pending.reserve(per_step);
  const bool whole = every_status_succeeded(answer);
  const bool read_all = for_each_calendar_data(answer, [&](std::string_view data) {
    if (data.find("BEGIN:VEVENT") == std::string_view::npos) return true;
    return for_each_ics_event(data, zones, [&](IcsEvent&& e) {
      steps.returned.insert(e.uid);
      steps.pending.push_back(std::move(e));
      return steps.pending.size() < per_step || steps.step();
    });
  });
  if (read_all) steps.step();
  if (steps.failed) return std::move(*steps.failed);
  if (!read_all || !whole) return DavStored{steps.written, false};
  // Read whole: what the server no longer returns has gone from it.
  if (session.out_of_time()) return caldav_deadline_error(session.limits);
  QD_TRY_ASSIGN(auto guard, db.lock());
  QD_TRY(remove_unreturned_events(guard.conn(), calendar_id, steps.returned, window));
  return DavStored{steps.written, true};
}

Result<void> remove_unreturned_events(sql::Connection& c, std::int64_t calendar_id,
                                      const std::unordered_set<std::string>& returned,
                                      const DavWindow& window) {
  return remove_events_not_read(c, calendar_id, returned, &window, kDavWindowMargin);
}

Result<void> remove_unlisted_dav_calendars(sql::Connection& c, std::int64_t account_id,
                                           const DavCalendars& listed) {
  if (!listed.whole) return {};
  Json urls = Json::array();
  for (const auto& cal : listed.calendars) urls.push_back(caldav_local_url(account_id, cal.href));
  for (const auto& href : listed.others) urls.push_back(caldav_local_url(account_id, href));
  const std::string prefix = "durideda://caldav/" + std::to_string(account_id) + "/";
  QD_TRY(
      c.execute("DELETE FROM calendars WHERE substr(url, 1, length(?1))=?1 AND url NOT IN "
                "(SELECT value FROM json_each(?2))",
                {prefix, urls.dump()}));
  return {};
}

}  // namespace qd
