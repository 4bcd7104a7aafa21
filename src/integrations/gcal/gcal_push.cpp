#include "integrations/gcal/gcal_push.hpp"

#include "integrations/gcal/gcal_events.hpp"
#include "lib/async_lock.hpp"
#include "lib/debug_log.hpp"

namespace qd::gcal {

namespace {

// Process-wide: two pushes at once would both copy the same pending events.
std::shared_ptr<AsyncLock> push_lock() {
  static const auto lock = std::make_shared<AsyncLock>();
  return lock;
}

Result<void> save_google_id(Db& db, std::int64_t event_id, const std::string& google_id) {
  QD_TRY_ASSIGN(auto guard, db.lock());
  QD_TRY(guard->execute("UPDATE events SET gcal_event_id=?1 WHERE id=?2", {google_id, event_id}));
  return {};
}

}  // namespace

Result<std::vector<PendingEvent>> pending_local_events(sql::Connection& c, std::int64_t now) {
  const std::string sql =
      "SELECT e.id, e.summary, COALESCE(e.location,''), e.start_ts, e.end_ts, "
      "COALESCE(e.all_day,0) FROM events e JOIN calendars c ON c.id = e.calendar_id "
      "WHERE c.url LIKE 'durideda://%' AND c.url NOT LIKE 'durideda://gtasks%' "
      "AND (e.gcal_event_id IS NULL OR e.gcal_event_id = '') AND e.uid NOT LIKE '%@" +
      std::string(kGooglePrimaryDomain) + "%' AND e.end_ts >= ?1 ORDER BY e.start_ts ASC";
  // A row that does not read (a NULL or non-integer time, no summary) is passed over: one
  // damaged row must not hold back the others.
  return c.query_map_readable(sql, {now - 86400}, [](const sql::Row& r) -> Result<PendingEvent> {
    PendingEvent e;
    QD_TRY_ASSIGN(e.id, r.get<std::int64_t>(0));
    QD_TRY_ASSIGN(e.summary, r.get<std::string>(1));
    QD_TRY_ASSIGN(e.location, r.get<std::string>(2));
    QD_TRY_ASSIGN(e.start_ts, r.get<std::int64_t>(3));
    QD_TRY_ASSIGN(e.end_ts, r.get<std::int64_t>(4));
    QD_TRY_ASSIGN(const auto all_day, r.get<std::int64_t>(5));
    e.all_day = all_day != 0;
    return e;
  });
}

rt::Task<Result<std::int64_t>> push_local_events_to_google(PushEnv env, bool dry_run) {
  if (!env.db) co_return AppError::other("store not registered");
  const auto lock = push_lock();
  std::optional<AsyncLockHold> hold;
  if (!dry_run) {
    co_await lock->acquire();
    hold.emplace(lock);
  }
  std::vector<PendingEvent> pending;
  {
    QD_CO_TRY_ASSIGN(auto guard, env.db->lock());
    QD_CO_TRY_ASSIGN(pending, pending_local_events(guard.conn(), env.clock.now_unix()));
  }
  if (dry_run) co_return static_cast<std::int64_t>(pending.size());

  std::int64_t pushed = 0;
  for (const auto& e : pending) {
    EventFields f;
    f.summary = e.summary;
    f.location = e.location;
    f.start_ts = e.start_ts;
    f.end_ts = e.end_ts;
    f.all_day = e.all_day;
    auto inserted = co_await gcal_insert_event(env.link, "primary", std::move(f));
    if (!inserted) {
      debug_log("push_to_google: event " + std::to_string(e.id) +
                " failed: " + app_error_display(inserted.error()));
      continue;
    }
    if (inserted->empty()) continue;
    // Saved before the next insert: an id lost here would push the event again.
    if (auto saved = save_google_id(*env.db, e.id, *inserted); !saved) {
      debug_log(
          "push_to_google: event " + std::to_string(e.id) +
          " was copied but its Google id could not be saved: " + app_error_display(saved.error()));
      co_return std::move(saved).error();
    }
    ++pushed;
  }
  debug_log("push_to_google: pushed " + std::to_string(pushed) + " of " +
            std::to_string(pending.size()) + " pending events");
  co_return pushed;
}

}  // namespace qd::gcal
