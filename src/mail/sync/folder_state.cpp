#include "mail/sync/folder_state.hpp"

#include <optional>

#include "mail/account/folder_validity.hpp"

namespace qd {

namespace {

// The tables that keep state per message by (account, folder, uid).
constexpr std::string_view kPurge[] = {
    "DELETE FROM messages WHERE account_id=?1 AND folder=?2",
    "DELETE FROM snoozed WHERE account_id=?1 AND folder=?2",
    "DELETE FROM todo_hidden WHERE account_id=?1 AND folder=?2",
    "DELETE FROM auto_drafts WHERE account_id=?1 AND folder=?2",
    "DELETE FROM email_class WHERE account_id=?1 AND folder=?2",
    "DELETE FROM followups WHERE account_id=?1 AND folder=?2",
};

Result<bool> check_in_transaction(sql::Connection& c, std::int64_t account_id,
                                  const std::string& key, const std::string& remote,
                                  std::uint32_t validity) {
  QD_TRY_ASSIGN(const auto stored, stored_uid_validity(c, account_id, key));
  const bool purge = stored && *stored != validity;
  if (purge) {
    for (auto sql : kPurge) {
      auto r = c.execute(sql, {account_id, key});
      if (!r) return std::move(r).error();
    }
  }
  auto up = c.execute(
      "INSERT INTO folders (account_id, name, remote_name, uid_validity) VALUES (?1,?2,?3,?4) "
      "ON CONFLICT(account_id, name) DO UPDATE SET remote_name=excluded.remote_name, "
      "uid_validity=excluded.uid_validity",
      {account_id, key, remote, std::int64_t(validity)});
  if (!up) return std::move(up).error();
  return purge;
}

}  // namespace

Result<bool> check_uid_validity(sql::Connection& c, std::int64_t account_id,
                                const std::string& folder_key, const std::string& remote_name,
                                std::uint32_t uid_validity) {
  if (uid_validity == 0) return false;
  if (c.in_transaction()) {
    return check_in_transaction(c, account_id, folder_key, remote_name, uid_validity);
  }
  auto tx = sql::Transaction::begin(c, true);
  if (!tx) return std::move(tx).error();
  auto purged = check_in_transaction(c, account_id, folder_key, remote_name, uid_validity);
  if (!purged) return purged;
  if (auto done = tx->commit(); !done) return std::move(done).error();
  return purged;
}

}  // namespace qd
