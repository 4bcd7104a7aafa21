#pragma once
// The weekday of a moment in a time zone, from the system's zoneinfo through GLib.
#include <cstdint>
#include <functional>
#include <string>

namespace qd {

// 0 for Sunday to 6 for Saturday. `zone` is an IANA name ("Europe/Paris"); empty means the
// computer's zone: TZ when set, else the system's local zone. A zone the database lacks
// falls back to UTC and is logged once.
int local_weekday(std::int64_t unix_seconds, const std::string& zone = "");

// Injectable in place of the computer's zone.
using WeekdayFn = std::function<int(std::int64_t unix_seconds)>;

}  // namespace qd
