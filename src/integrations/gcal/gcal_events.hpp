#pragma once
// Creating, changing and deleting one event of a Google calendar. None of these touches the
// store: the change arrives there with the next synchronisation.
#include <cstdint>
#include <string>
#include <vector>

#include "integrations/gcal/google_api.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd::gcal {

// The calendars the program keeps itself have addresses of this scheme, never Google ids.
inline constexpr std::string_view kLocalCalendarScheme = "durideda://";

struct EventFields {
  std::string summary;
  std::string description;
  std::string location;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::vector<std::string> attendees;
  bool add_meet = false;
  std::string color_id;
  bool all_day = false;
};

// {"email": address} for each address holding "@", in order.
OJson attendees_json(const std::vector<std::string>& addresses);

// The JSON event of a create or update; empty texts, an attendee list without addresses and
// an unrequested Meet are left out. A time that cannot be written is a calendar error.
Result<OJson> gcal_event_body(const EventFields& f);

// Creates the event; the new event's id (empty when the answer has none).
rt::Task<Result<std::string>> gcal_insert_event(const GoogleLink& link, std::string calendar_id,
                                                EventFields f);

// The commands: the texts trimmed (not the attendees), then the request.
rt::Task<Result<void>> gcal_create_event(GoogleLink link, std::string calendar_id, EventFields f);
// Refuses a calendar of our own scheme before any request.
rt::Task<Result<void>> gcal_update_event(GoogleLink link, std::string calendar_id,
                                         std::string event_id, EventFields f);
// An event already gone (404, 410) counts as deleted.
rt::Task<Result<void>> gcal_delete_event(GoogleLink link, std::string calendar_id,
                                         std::string event_id);

}  // namespace qd::gcal
