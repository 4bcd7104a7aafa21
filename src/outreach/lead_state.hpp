#pragma once
// Ending a lead's outreach once it has answered or may no longer be contacted.
#include <cstdint>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Open sequences ("active", "paused", "draft") become "replied"; their unsent touches
// ("scheduled", "sending", "failed", "pending") become "stopped".
Result<void> close_lead_sequences(sql::Connection& c, std::int64_t lead_id);

}  // namespace qd
