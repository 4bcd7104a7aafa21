#pragma once
// Db: the one store connection behind one mutex. A guard that unwinds through an unexpected
// exception poisons the handle for the life of the process.
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

class Db;

class DbGuard {
 public:
  DbGuard(DbGuard&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), lock_(std::move(o.lock_)), uncaught_(o.uncaught_) {}
  DbGuard& operator=(DbGuard&&) = delete;
  DbGuard(const DbGuard&) = delete;
  ~DbGuard();

  sql::Connection& conn() const;
  sql::Connection* operator->() const { return &conn(); }
  sql::Connection& operator*() const { return conn(); }
  void unlock();

 private:
  friend class Db;
  DbGuard(Db* db, std::unique_lock<std::mutex> lock)
      : db_(db), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}
  Db* db_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_;
};

class Db {
 public:
  explicit Db(std::unique_ptr<sql::Connection> conn) : conn_(std::move(conn)) {}
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // The locked connection, or Other("poisoned lock: another task failed inside").
  Result<DbGuard> lock();
  bool poisoned() const { return poisoned_.load(); }

 private:
  friend class DbGuard;
  std::mutex mutex_;
  std::unique_ptr<sql::Connection> conn_;
  std::atomic<bool> poisoned_{false};
};

inline Result<DbGuard> db_lock(Db& db) { return db.lock(); }

}  // namespace qd
