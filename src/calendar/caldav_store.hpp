#pragma once
// Writing what a CalDAV server answered into the store: one local calendar per collection
// ("durideda://caldav/{account}/{key}") and its events, in bounded steps so a large calendar
// neither holds the store lock for long nor sits whole in memory.
#include <cstdint>
#include <string>

#include "calendar/caldav_fetch.hpp"
#include "calendar/caldav_request.hpp"
#include "calendar/ics_zone.hpp"
#include "lib/result.hpp"
#include "store/db.hpp"

namespace qd {

// Creates the collection's calendar (colour and read-only flag set only then) or updates its
// account, name and last_synced; its row id.
Result<std::int64_t> upsert_dav_calendar(sql::Connection& c, std::int64_t account_id,
                                         const DavCalendar& calendar);

// The calendar's row, then the events of its REPORT answer as they are read: at most
// `events_per_step` of them under one hold of the lock and one transaction, the lock let go
// between steps, and no step begun past the run's deadline. Events whose uid the user
// dismissed are passed over. Returns how many were written; on a failure the steps already
// taken stay. The answer's text is used up.
Result<std::int64_t> store_dav_answer(Db& db, const CaldavSession& session, std::int64_t account_id,
                                      const DavCalendar& calendar, std::string answer,
                                      IcsZones& zones);

}  // namespace qd
