#pragma once
// The time texts of Google's APIs.
#include <cstdint>
#include <string>

#include "lib/result.hpp"

namespace qd::gcal {

// "2025-03-04T12:00:00Z"; a year outside 0000..9999 is a calendar error.
Result<std::string> ts_to_rfc3339_utc(std::int64_t unix_seconds);

// "2025-03-04", the UTC date; the same range.
Result<std::string> ts_to_date_utc(std::int64_t unix_seconds);

}  // namespace qd::gcal
