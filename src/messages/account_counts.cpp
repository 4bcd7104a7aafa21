#include "messages/account_counts.hpp"

#include <string>

#include "store/row_record.hpp"

namespace qd {

namespace {

// The two definitions, over an account row `a`. The unread count names the partial unread
// index: it holds the uid the snooze check needs, where the wider (account_id, folder, seen)
// index the planner prefers sends it to every row.
constexpr const char* kUnreadOfAccount =
    "(SELECT COUNT(*) FROM messages m INDEXED BY idx_msg_inbox_unseen WHERE m.account_id = a.id "
    "AND m.folder = 'INBOX' AND m.seen = 0 AND NOT EXISTS (SELECT 1 FROM snoozed s WHERE "
    "s.account_id = m.account_id AND s.folder = m.folder AND s.uid = m.uid))";
constexpr const char* kSentOfAccount =
    "(SELECT COUNT(*) FROM messages m WHERE m.account_id = a.id AND m.folder = 'SENT')";

std::string counts_select() {
  return std::string("SELECT a.id AS account_id, ") + kUnreadOfAccount + " AS unread, " +
         kSentOfAccount + " AS sent FROM accounts a";
}

}  // namespace

Result<std::vector<AccountCounts>> account_counts(sql::Connection& c) {
  return sql::query_records<AccountCounts>(c, counts_select() + " ORDER BY a.id");
}

std::int64_t unread_of(const std::vector<AccountCounts>& counts, std::int64_t account_id) {
  for (const auto& c : counts)
    if (c.account_id == account_id) return c.unread;
  return 0;
}

Result<std::int64_t> count_inbox_unread(sql::Connection& c) {
  return c.query_scalar<std::int64_t>("SELECT COALESCE(SUM(unread), 0) FROM (" + counts_select() +
                                      ")");
}

Result<std::vector<AccountStat>> account_stats(sql::Connection& c) {
  return sql::query_records<AccountStat>(
      c, std::string("SELECT a.id AS account_id, (SELECT COUNT(*) FROM messages m WHERE "
                     "m.account_id=a.id AND m.folder='INBOX') AS inbox_total, ") +
             kUnreadOfAccount + " AS unread, " + kSentOfAccount +
             " AS sent_total, (SELECT COUNT(*) FROM messages m WHERE m.account_id=a.id AND "
             "m.folder='INBOX' AND m.date_ts >= strftime('%s','now','-7 days')) AS received_7d, "
             "(SELECT COUNT(*) FROM messages m WHERE m.account_id=a.id AND m.folder='SENT' AND "
             "m.date_ts >= strftime('%s','now','-7 days')) AS sent_7d FROM accounts a ORDER BY "
             "a.id");
}

OJson account_stats_json(const std::vector<AccountStat>& stats) {
  return rec::write_record_list(stats);
}

}  // namespace qd
