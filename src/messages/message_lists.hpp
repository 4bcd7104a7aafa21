#pragma once
// The folder listing, the attachment list and the message counters.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/message_record.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::int64_t kDefaultListLimit = 200;
inline constexpr std::int64_t kDefaultDocumentsLimit = 300;

// Newest first, snoozed messages left out; a negative limit lists everything. Without bodies
// each row carries NULL in body_text and body_html and is otherwise the same.
Result<std::vector<MessageDto>> list_messages(sql::Connection& c,
                                              std::optional<std::int64_t> account_id,
                                              const std::string& folder,
                                              std::optional<std::int64_t> limit,
                                              bool with_bodies = true);

// Messages with attachments in every account and folder, snoozed ones included.
Result<std::vector<MessageDto>> documents(sql::Connection& c, std::optional<std::int64_t> limit);

// Unread inbox messages of every account that are not snoozed.
Result<std::int64_t> count_inbox_unread(sql::Connection& c);

// Messages in the local spam folder; 0 when the count fails.
std::int64_t spam_local_count(sql::Connection& c);

struct AccountStat {
  std::int64_t account_id = 0;
  std::int64_t inbox_total = 0;
  std::int64_t unread = 0;
  std::int64_t sent_total = 0;
  std::int64_t received_7d = 0;
  std::int64_t sent_7d = 0;
};

Result<std::vector<AccountStat>> account_stats(sql::Connection& c);
OJson account_stats_json(const std::vector<AccountStat>& stats);

}  // namespace qd

// Written to the page field by field, in this order.
QD_RECORD(qd::AccountStat, "AccountStat",
          {field("account_id", &AccountStat::account_id),
           field("inbox_total", &AccountStat::inbox_total), field("unread", &AccountStat::unread),
           field("sent_total", &AccountStat::sent_total),
           field("received_7d", &AccountStat::received_7d),
           field("sent_7d", &AccountStat::sent_7d)})
