#pragma once
// What the synchronisation reads from Google's answers: calendars, events and tasks, and the
// readers that turn answer items into them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"

namespace qd::gcal {

struct GcalCalendar {
  std::string id;
  std::string summary;
  std::string color;  // "#8AA00F" when Google gives none
  bool writable = false;
};

struct GcalEvent {
  std::string uid;
  std::string summary;
  std::string location;
  std::string etag;
  std::string description;
  std::string meet_url;
  std::string event_color;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  bool all_day = false;
};

struct GcalTask {
  std::string id;
  std::string title;
  std::int64_t due_ts = 0;
};

// The calendars of a calendar-list "items" array; entries without a non-empty "id" (or one
// past the UID limit of calendar_limits.hpp) are skipped. Texts read here keep those limits.
std::vector<GcalCalendar> calendar_list_entries(const Json& items);

// Unix seconds of a Google start or end object: its "dateTime" (RFC 3339, offset honoured),
// else its whole "date" at 00:00 UTC; none when neither reads.
std::optional<std::int64_t> parse_gcal_event_time(const Json& when);

// The colour of one of Google's event colour ids "1".."11"; empty for any other.
std::string event_color_for(const std::string& color_id);

// Whether an event item says the event was cancelled ("status" "cancelled"), and the uid
// it is stored under.
bool gcal_item_cancelled(const Json& item);
std::string gcal_item_uid(const Json& item);

// The event of an events item; none for a cancelled one or one without a usable start.
std::optional<GcalEvent> gcal_event_from_item(const Json& item);

// The due time of a task's "due": RFC 3339, else its first 10 bytes as a date.
std::optional<std::int64_t> task_due_ts(const std::string& due);

// The task of a tasks item; none without a due time or an id.
std::optional<GcalTask> gcal_task_from_item(const Json& item);

}  // namespace qd::gcal
