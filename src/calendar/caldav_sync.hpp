#pragma once
// caldav_sync: the events of one account's CalDAV calendars around now, into one local
// calendar per collection ("durideda://caldav/{account}/{key}"). The store follows the
// server: what a whole read no longer returns goes here too; nothing is written to the server.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calendar/caldav_fetch.hpp"
#include "calendar/calendar_sync_outcome.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/task_context.hpp"

namespace qd {

// The command: the events written and the calendars not read whole, each named with why.
// `connect_to` is the HTTP client's test hook, `after_store_step` the store's (called after
// each step with the lock released). Each calendar's events are stored as its answer comes;
// a calendar's stored events that its whole answer no longer holds go, and so do the
// calendars the server no longer lists. A run that runs out of time keeps the calendars
// finished before, names those it did not reach, and has the next begin after them; a failing
// store fails it; more calendars than it follows fail it before anything is stored, and so
// does having read none of them.
rt::Task<Result<CalendarSyncOutcome>> caldav_sync(
    TaskContext ctx, std::vector<std::string> connect_to, std::int64_t account_id,
    CaldavLimits limits = {}, std::function<void(CaldavSession&)> after_store_step = {});

}  // namespace qd
