#pragma once
// Writing what Google answered into the store: a calendar's row, its events or tasks one at a
// time (the caller groups them into bounded transactions), and, once a calendar was read
// whole, the removal of what Google no longer lists.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "calendar/calendar_store.hpp"
#include "integrations/gcal/gcal_records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd::gcal {

inline constexpr const char* kTasksCalendarUrl = "durideda://gtasks";

// 30 days back and 120 days ahead of now.
using SyncWindow = EventWindow;
SyncWindow sync_window(std::int64_t now);

// The calendars, those read whole longest ago (or never) first, else in the given order.
Result<std::vector<GcalCalendar>> oldest_synced_first(sql::Connection& c,
                                                      std::vector<GcalCalendar> calendars);

// Creates the calendar's row or updates its name, colour and writable flag, and links it to
// the mail account of its address the first time it is seen unlinked (Google names a user's
// primary calendar by the user's address); its row id.
Result<std::int64_t> upsert_google_calendar(sql::Connection& c, const GcalCalendar& cal);

// After the calendar list was read whole: removes the Google calendars (every calendar outside
// the program's own "durideda://" ones) it does not hold, their events with them.
Result<void> remove_unlisted_google_calendars(sql::Connection& c,
                                              const std::vector<GcalCalendar>& listed);

// The Google Tasks calendar's row id, the row created when missing.
Result<std::int64_t> upsert_tasks_calendar(sql::Connection& c);

// Writes the event unless the user dismissed its uid; whether it was written.
Result<bool> write_calendar_row(sql::Connection& c, std::int64_t calendar_id, const GcalEvent& e);
// Writes the task as an all-day event on its due day (tasks are never looked up as dismissed:
// an open task comes back).
Result<bool> write_calendar_row(sql::Connection& c, std::int64_t calendar_id, const GcalTask& t);

// After a calendar was read whole: removes its stored rows whose uid was not read (only those
// starting inside `window` when given) and marks it read whole now.
Result<void> finish_calendar(sql::Connection& c, std::int64_t calendar_id,
                             const std::unordered_set<std::string>& read_uids,
                             const SyncWindow* window);

}  // namespace qd::gcal
