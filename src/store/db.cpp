#include "store/db.hpp"

namespace qd {

Result<DbGuard> Db::lock() {
  std::unique_lock<std::mutex> lk(mutex_);
  if (poisoned_.load()) return AppError::other(kPoisonedLock);
  return DbGuard(this, std::move(lk));
}

sql::Connection& DbGuard::conn() const { return *db_->conn_; }

void DbGuard::unlock() {
  if (db_ && lock_.owns_lock()) lock_.unlock();
  db_ = nullptr;
}

DbGuard::~DbGuard() {
  if (!db_ || !lock_.owns_lock()) return;
  if (std::uncaught_exceptions() > uncaught_) {
    // A holder died of an unexpected failure: undo its open transaction and poison.
    if (db_->conn_->in_transaction()) (void)db_->conn_->execute_batch("ROLLBACK");
    db_->poisoned_.store(true);
  }
}

}  // namespace qd
