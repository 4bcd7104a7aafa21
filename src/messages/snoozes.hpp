#pragma once
// Messages the user put away until a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "store/message_key.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct SnoozedDto {
  std::int64_t id = 0;
  MessageKey key;
  std::int64_t until_ts = 0;
  std::string subject;
  std::string from_name;
};

// A second snooze moves the time and keeps the first message_id.
Result<void> snooze_message(sql::Connection& c, const MessageKey& k,
                            const std::optional<std::string>& message_id, std::int64_t until_ts);
Result<void> unsnooze_message(sql::Connection& c, const MessageKey& k);
// Soonest wake first; a snooze whose message is gone has an empty subject and sender.
Result<std::vector<SnoozedDto>> list_snoozed(sql::Connection& c);

OJson snoozed_json(const std::vector<SnoozedDto>& list);

}  // namespace qd
