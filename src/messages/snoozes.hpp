#pragma once
// Messages the user put away until a time. They come back through mail/sync's wake, which
// tells the server first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/message_key.hpp"
#include "store/sqlite.hpp"

namespace qd {

// A snoozed message as its row holds it and as the page reads it.
struct SnoozedDto {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::int64_t until_ts = 0;
  std::string subject;
  std::string from_name;
};

// A second snooze moves the time and keeps the first message_id.
Result<void> snooze_message(sql::Connection& c, const MessageKey& k,
                            const std::optional<std::string>& message_id, std::int64_t until_ts);
// Soonest wake first; a snooze whose message is gone has an empty subject and sender.
Result<std::vector<SnoozedDto>> list_snoozed(sql::Connection& c);

}  // namespace qd

QD_RECORD(qd::SnoozedDto, "SnoozedDto",
          {field("id", &SnoozedDto::id), field("account_id", &SnoozedDto::account_id),
           field("folder", &SnoozedDto::folder), field("uid", &SnoozedDto::uid),
           field("until_ts", &SnoozedDto::until_ts), field("subject", &SnoozedDto::subject),
           field("from_name", &SnoozedDto::from_name)})
