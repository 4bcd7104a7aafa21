#include "mail/sync/removed_meanwhile.hpp"

#include "mail/sync/folder_state.hpp"

namespace qd {

Result<std::int64_t> removals_now(sql::Connection& c, std::int64_t account_id,
                                  const std::string& folder_key) {
  QD_TRY_ASSIGN(const auto marks, folder_marks(c, account_id, folder_key));
  return marks.removals;
}

Result<std::int64_t> removals_now(Db& db, std::int64_t account_id, const std::string& folder_key) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  return removals_now(guard->conn(), account_id, folder_key);
}

Result<bool> removed_since(sql::Connection& c, std::int64_t account_id,
                           const std::string& folder_key, std::int64_t then) {
  QD_TRY_ASSIGN(const auto now, removals_now(c, account_id, folder_key));
  return now != then;
}

}  // namespace qd
