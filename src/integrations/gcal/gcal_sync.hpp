#pragma once
// gcal_sync: mirrors the Google calendars, their events around now and the open, dated
// Google Tasks into the store. Everything is fetched first; then one transaction writes it.
#include <cstdint>
#include <memory>
#include <vector>

#include "integrations/gcal/gcal_records.hpp"
#include "integrations/gcal/google_api.hpp"
#include "lib/clock.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "store/db.hpp"

namespace qd::gcal {

// 30 days back and 120 days ahead of now.
struct SyncWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
};
SyncWindow sync_window(std::int64_t now);

// Bounds on the pages followed: a calendar's events, one task list's tasks, and the lists.
inline constexpr int kMaxEventPages = 40;  // of 250 events
inline constexpr int kMaxTaskPages = 50;   // of 100 tasks
inline constexpr int kMaxListPages = 10;

// One calendar as fetched. `fetched` is false when its events could not be read (its
// stored events are then left alone); `complete` when every page was read, which alone
// allows removing the stored events that Google no longer lists.
struct CalendarFetch {
  GcalCalendar calendar;
  std::vector<GcalEvent> events;
  bool fetched = false;
  bool complete = false;
};

// The tasks as fetched; `complete` when every list and page was read, which alone allows
// replacing the stored tasks.
struct TasksFetch {
  std::vector<GcalTask> tasks;
  bool complete = false;
};

struct GcalSnapshot {
  SyncWindow window;
  std::vector<CalendarFetch> calendars;
  TasksFetch tasks;
};

struct SyncEnv {
  GoogleLink link;
  std::shared_ptr<Db> db;
  Clock clock;
};

// The network phase; fails only when the calendar list cannot be had.
rt::Task<Result<GcalSnapshot>> fetch_gcal_snapshot(const GoogleLink& link, SyncWindow window);

// The store phase, in one transaction: the number of event rows written (Google events not
// dismissed, plus every task).
Result<std::int64_t> store_gcal_snapshot(sql::Connection& c, const GcalSnapshot& snap);

// The command.
rt::Task<Result<std::int64_t>> gcal_sync(SyncEnv env);

}  // namespace qd::gcal
