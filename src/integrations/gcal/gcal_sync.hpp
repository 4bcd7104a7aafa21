#pragma once
// gcal_sync: mirrors the Google calendars, their events around now and the open, dated
// Google Tasks into the store. Each page is written as it arrives, in bounded steps, so a
// run holds about one page and never holds the store lock for long.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "calendar/calendar_sync_outcome.hpp"
#include "integrations/gcal/gcal_store.hpp"
#include "integrations/gcal/google_api.hpp"
#include "lib/clock.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "store/db.hpp"

namespace qd::gcal {

// Bounds on the pages followed: a calendar's events, one task list's tasks, and the lists.
inline constexpr int kMaxEventPages = 40;  // of 250 events
inline constexpr int kMaxTaskPages = 50;   // of 100 tasks
inline constexpr int kMaxListPages = 10;
// Rows read of one calendar (and of all the tasks together); past it the calendar counts as
// not read whole.
inline constexpr std::size_t kMaxRowsPerCalendar = 10'000;

// What one synchronisation may cost.
struct SyncLimits {
  // The whole run: every request, and writing what they brought into the store.
  std::chrono::milliseconds run = std::chrono::minutes(2);
  // Rows written under one hold of the store lock, in one transaction.
  std::size_t rows_per_step = 500;
};

using Deadline = std::chrono::steady_clock::time_point;

struct SyncEnv {
  GoogleLink link;
  std::shared_ptr<Db> db;
  Clock clock;
  SyncLimits limits = {};
  // Test hook: called after each store step with the lock released, given the run's
  // deadline (which it may move).
  std::function<void(Deadline&)> after_store_step = {};
};

// "the Google synchronisation took longer than {n} s" (a calendar error).
AppError gcal_deadline_error(const SyncLimits& limits);

// The command: the event rows written (Google events not dismissed, plus every task), each
// counted once, and the calendars not read whole, each with why: not read at all, read in
// part (a later page failed) or cut at the bounds. The calendar list must be read, else
// nothing is written; when no calendar's events could be read, the run fails with the first
// reason. The calendars read whole longest ago go first; one not read whole keeps its stored
// events, and stored events go only once every page of their calendar was read and written
// (a cancelled event goes as soon as it is seen). Only a JSON object with an "items" list is a
// page of events. A run that stops (its time limit, a failing store) fails, keeping what it
// wrote.
rt::Task<Result<CalendarSyncOutcome>> gcal_sync(SyncEnv env);

}  // namespace qd::gcal
