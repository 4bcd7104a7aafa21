#include "messages/message_lists.hpp"

#include "store/row_record.hpp"

namespace qd {

namespace {

constexpr const char* kNotSnoozed =
    "NOT EXISTS (SELECT 1 FROM snoozed s WHERE s.account_id = messages.account_id AND s.folder "
    "= messages.folder AND s.uid = messages.uid)";

// The message fields' names as a select list over a query of kMessageColumns.
std::string message_field_names() {
  std::string out;
  for (const auto& f : rec::RecordTraits<MessageDto>::desc().fields) {
    if (!out.empty()) out += ", ";
    out += f.key;
  }
  return out;
}

// Beyond this many accounts the merged statement grows long; the plain one serves.
constexpr std::size_t kMaxMergedAccounts = 32;

}  // namespace

Result<std::vector<MessageDto>> list_messages(sql::Connection& c,
                                              std::optional<std::int64_t> account_id,
                                              const std::string& folder,
                                              std::optional<std::int64_t> limit, bool with_bodies) {
  const sql::Params params{folder, account_id, limit.value_or(kDefaultListLimit)};
  const char* columns = with_bodies ? kMessageColumns : kMessageColumnsWithoutBodies;
  const std::string select = std::string("SELECT ") + columns + " FROM messages WHERE ";
  const std::string tail =
      std::string(" AND ") + kNotSnoozed + " ORDER BY messages.date_ts DESC LIMIT ?3";
  if (account_id) {
    // A plain equality lets the list walk idx_msg_list in date order instead of sorting.
    return message_rows(c, select + "folder = ?1 AND account_id = ?2" + tail, params);
  }
  // Every account: walk each account's index for its newest rows and merge those few, rather
  // than sort the whole folder of every account while the window waits. The accounts are the
  // ones the messages name (a message may outlive its account row), and the merge orders as
  // the plain statement does: by the stored date, missing dates last, then in the order of
  // idx_msg_list, which that statement reads (account, then id).
  // Each look-up is one step into idx_msg_list.
  std::vector<std::int64_t> ids;
  auto next = c.query_scalar<std::optional<std::int64_t>>("SELECT MIN(account_id) FROM messages");
  while (next && *next && ids.size() <= kMaxMergedAccounts) {
    ids.push_back(**next);
    next = c.query_scalar<std::optional<std::int64_t>>(
        "SELECT MIN(account_id) FROM messages WHERE account_id > ?1", {ids.back()});
  }
  if (!next) return std::move(next).error();
  if (ids.empty() || ids.size() > kMaxMergedAccounts) {
    return message_rows(c, select + "folder = ?1 AND (?2 IS NULL OR account_id = ?2)" + tail,
                        params);
  }
  std::string merged;
  for (std::int64_t id : ids) {
    if (!merged.empty()) merged += " UNION ALL ";
    merged += "SELECT * FROM (SELECT " + std::string(columns) +
              ", date_ts AS sort_ts FROM messages WHERE folder = ?1 AND ?2 IS NULL AND "
              "account_id = " +
              std::to_string(id) + tail + ")";
  }
  // The outer select orders the merged rows and leaves the sort key out of them.
  return message_rows(c,
                      "SELECT " + message_field_names() + " FROM (" + merged +
                          ") ORDER BY sort_ts DESC, 2, 1 LIMIT ?3",
                      params);
}

Result<std::vector<MessageDto>> documents(sql::Connection& c, std::optional<std::int64_t> limit) {
  const std::string sql =
      std::string("SELECT ") + kMessageColumns +
      " FROM messages WHERE has_attach = 1 ORDER BY messages.date_ts DESC LIMIT ?1";
  return message_rows(c, sql, {limit.value_or(kDefaultDocumentsLimit)});
}

std::int64_t spam_local_count(sql::Connection& c) {
  return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages WHERE folder='SPAM'")
      .value_or(0);
}

}  // namespace qd
