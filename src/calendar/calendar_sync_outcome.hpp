#pragma once
// What a calendar synchronisation (CalDAV, Google) answers: the rows it wrote and every
// calendar it could not read whole, with why, so the page says which were left out.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"

namespace qd {

struct CalendarMiss {
  std::string calendar;  // its display name
  // "unanswered" (not read at all), "partial" (read in part) or "cut" (more events than a
  // synchronisation takes)
  std::string kind;
  std::string reason;  // the error, or what was cut
};

struct CalendarSyncOutcome {
  std::int64_t written = 0;
  std::vector<CalendarMiss> missed;
};

}  // namespace qd

QD_RECORD(qd::CalendarMiss, "CalendarMiss",
          {field("calendar", &CalendarMiss::calendar), field("kind", &CalendarMiss::kind),
           field("reason", &CalendarMiss::reason)})
QD_RECORD(qd::CalendarSyncOutcome, "CalendarSyncOutcome",
          {field("written", &CalendarSyncOutcome::written),
           field("missed", &CalendarSyncOutcome::missed)})
