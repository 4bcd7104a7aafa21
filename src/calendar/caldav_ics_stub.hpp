#pragma once
// Stand-in for the calendar room's iCalendar reader until it lands: UID, SUMMARY, LOCATION and
// UTC or date DTSTART/DTEND of each VEVENT.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qd::caldav_stub {

struct IcsEvent {
  std::string uid;
  std::string summary;
  std::string location;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  bool all_day = false;
};

std::vector<IcsEvent> parse_ics_events(std::string_view text);

}  // namespace qd::caldav_stub
