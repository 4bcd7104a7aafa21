#pragma once
// Follow-up reminders for answered mail, snoozed messages, and the stored mail rules.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/todos/todo_commands.hpp"
#include "lib/json.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/message_record.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::int64_t kDefaultFollowupDays = 15;
inline constexpr std::int64_t kDefaultFollowupLimit = 300;

struct SnoozedDto {
  std::int64_t id = 0;
  MessageKey key;
  std::int64_t until_ts = 0;
  std::string subject;
  std::string from_name;
};

// Answered inbox mail older than `days` (at least 1) and younger than 180 days with no newer
// inbox message from the same sender, not dismissed nor snoozed past now; latest reply first.
Result<std::vector<MessageDto>> list_followups(sql::Connection& c, std::optional<std::int64_t> days,
                                               std::optional<std::int64_t> limit);
// Also reopens a dismissed follow-up.
Result<void> snooze_followup(sql::Connection& c, const MessageKey& k, std::int64_t until_ts);
Result<void> dismiss_followup(sql::Connection& c, const MessageKey& k);

// A second snooze moves the time and keeps the first message_id.
Result<void> snooze_message(sql::Connection& c, const MessageKey& k,
                            const std::optional<std::string>& message_id, std::int64_t until_ts);
Result<void> unsnooze_message(sql::Connection& c, const MessageKey& k);
// Soonest wake first; a snooze whose message is gone has an empty subject and sender.
Result<std::vector<SnoozedDto>> list_snoozed(sql::Connection& c);

Result<std::vector<RuleRecord>> list_rules(sql::Connection& c);
// Updates rule `id` when given (returning it even when no row has it), else inserts.
Result<std::int64_t> save_rule(sql::Connection& c, const RuleRecord& input);
Result<void> delete_rule(sql::Connection& c, std::int64_t id);

OJson snoozed_json(const std::vector<SnoozedDto>& list);
OJson rules_json(const std::vector<RuleRecord>& list);

}  // namespace qd
