#pragma once
// Follow-up reminders for answered mail.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "store/message_key.hpp"
#include "store/message_record.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::int64_t kDefaultFollowupDays = 15;
inline constexpr std::int64_t kDefaultFollowupLimit = 300;

// Answered inbox mail older than `days` (at least 1) and younger than 180 days with no newer
// inbox message from the same sender, not dismissed nor snoozed past now; latest reply first.
Result<std::vector<MessageDto>> list_followups(sql::Connection& c, std::optional<std::int64_t> days,
                                               std::optional<std::int64_t> limit);
// Also reopens a dismissed follow-up.
Result<void> snooze_followup(sql::Connection& c, const MessageKey& k, std::int64_t until_ts);
Result<void> dismiss_followup(sql::Connection& c, const MessageKey& k);

}  // namespace qd
