#pragma once
// An account's counts as every place shows them: its unread mail and its sent mail. The
// sidebar's Inbox, each account's row, Settings › Accounts and the page's totals all read
// these, so two places never disagree about one account.
#include <cstdint>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Unread: unseen messages of the account's INBOX, snoozed ones left out (a snoozed message
// is out of the inbox until it wakes). Sent: the messages of its SENT folder.
struct AccountCounts {
  std::int64_t account_id = 0;
  std::int64_t unread = 0;
  std::int64_t sent = 0;
};

// Every account's counts, by account id.
Result<std::vector<AccountCounts>> account_counts(sql::Connection& c);

// The account's unread count in `counts`; 0 for an account it does not hold.
std::int64_t unread_of(const std::vector<AccountCounts>& counts, std::int64_t account_id);

// The unread counts of every account added up.
Result<std::int64_t> count_inbox_unread(sql::Connection& c);

struct AccountStat {
  std::int64_t account_id = 0;
  std::int64_t inbox_total = 0;
  std::int64_t unread = 0;
  std::int64_t sent_total = 0;
  std::int64_t received_7d = 0;
  std::int64_t sent_7d = 0;
};

// The counts with the inbox's size and the last week's traffic beside them.
Result<std::vector<AccountStat>> account_stats(sql::Connection& c);
OJson account_stats_json(const std::vector<AccountStat>& stats);

}  // namespace qd

QD_RECORD(qd::AccountCounts, "AccountCounts",
          {field("account_id", &AccountCounts::account_id), field("unread", &AccountCounts::unread),
           field("sent", &AccountCounts::sent)})

// Written to the page field by field, in this order.
QD_RECORD(qd::AccountStat, "AccountStat",
          {field("account_id", &AccountStat::account_id),
           field("inbox_total", &AccountStat::inbox_total), field("unread", &AccountStat::unread),
           field("sent_total", &AccountStat::sent_total),
           field("received_7d", &AccountStat::received_7d),
           field("sent_7d", &AccountStat::sent_7d)})
