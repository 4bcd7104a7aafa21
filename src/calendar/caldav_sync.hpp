#pragma once
// caldav_sync: the events of one account's CalDAV calendars around now, into one local
// calendar per collection ("durideda://caldav/{account}/{key}"). It only adds and updates;
// nothing is written to the server.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calendar/caldav_fetch.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/task_context.hpp"

namespace qd {

// The command. `connect_to` is the HTTP client's test hook, `after_store_step` the store's
// (called after each step with the lock released). Each calendar's events are stored as its
// answer comes, so a run that stops (its time limit, a failing store) keeps the calendars
// finished before, and one that ran out of time has the next begin after the calendars it
// reached; more calendars than it follows, or none of them readable, fail it before anything
// is stored.
rt::Task<Result<std::int64_t>> caldav_sync(
    TaskContext ctx, std::vector<std::string> connect_to, std::int64_t account_id,
    CaldavLimits limits = {}, std::function<void(CaldavSession&)> after_store_step = {});

}  // namespace qd
