#pragma once
// caldav_sync: the events of one account's CalDAV calendars around now, into one local
// calendar per collection ("durideda://caldav/{account}/{key}"). It only adds and updates;
// nothing is written to the server.
#include <cstdint>
#include <string>
#include <vector>

#include "calendar/caldav_fetch.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/task_context.hpp"
#include "store/sqlite.hpp"

namespace qd {

// The store half, in one transaction: the number of events written.
Result<std::int64_t> store_dav_calendars(sql::Connection& c, std::int64_t account_id,
                                         const std::vector<DavCalendar>& calendars);

// The command. `connect_to` is the HTTP client's test hook. Past the run's time limit, or
// with more calendars than it follows, it fails and nothing is stored.
rt::Task<Result<std::int64_t>> caldav_sync(TaskContext ctx, std::vector<std::string> connect_to,
                                           std::int64_t account_id, CaldavLimits limits = {});

}  // namespace qd
