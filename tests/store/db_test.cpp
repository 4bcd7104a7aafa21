// The store handle: one connection behind one lock that an unexpected failure poisons.
#include "store/db.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "lib/panic.hpp"
#include "store/setup_store.hpp"
#include "store/store_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

// Each test gets a Db handle of its own on a new store in a temporary directory. The settings
// table starts out empty, and the tests depend on that when they expect exact counts of 0, 1 and
// 200 rows.
class DbLock : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = setup_store(dir_.path() / "data");
    ASSERT_TRUE(db.ok());
    db_ = *db;
  }
  // Counts through a second, raw connection, so it sees committed rows alone and still works when
  // db_ refuses its lock.
  std::int64_t settings_rows_on_disk() {
    auto c = test::open_raw(dir_.path() / "data" / "durideda.db");
    return *c->query_scalar<std::int64_t>("SELECT COUNT(*) FROM settings");
  }

  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  std::shared_ptr<Db> db_;
};

// Inserts a row inside a transaction and fails before committing.
Result<void> write_then_fail(Db& db, bool throw_instead) {
  auto g = db_lock(db);
  if (!g) return std::move(g).error();
  QD_TRY(g->conn().execute_batch("BEGIN"));
  QD_TRY(g->conn().execute("INSERT INTO settings (key, value) VALUES ('k', 'v')"));
  // The panic leaves the function while g is still alive, so the guard is destroyed by unwinding.
  // The plain return below destroys it normally, which must not poison.
  if (throw_instead) panic("store invariant broken");
  return AppError::other("refused");
}

TEST_F(DbLock, UnexpectedFailurePoisonsAndRollsBack) {
  EXPECT_THROW((void)write_then_fail(*db_, true), Panic);
  EXPECT_TRUE(db_->poisoned());
  EXPECT_EQ(settings_rows_on_disk(), 0) << "the open transaction was rolled back";

  for (int i = 0; i < 3; ++i) {
    auto g = db_lock(*db_);
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().kind, ErrorKind::Other);
    EXPECT_EQ(app_error_display(g.error()), "poisoned lock: another task failed inside");
  }
  // Other threads see it too.
  std::thread([&] { EXPECT_FALSE(db_lock(*db_).ok()); }).join();
}

TEST_F(DbLock, ErrorResultDoesNotPoison) {
  auto r = write_then_fail(*db_, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_display(r.error()), "refused");
  EXPECT_FALSE(db_->poisoned());
  auto g = db_lock(*db_);
  ASSERT_TRUE(g.ok());
  // Without a Transaction object an explicit BEGIN stays open; ROLLBACK it here.
  ASSERT_TRUE(g->conn().execute_batch("ROLLBACK").ok());
}

TEST_F(DbLock, ExceptionCaughtInsideTheGuardScopeDoesNotPoison) {
  {
    // The guard outlives the try block. By the time it is released the exception has been handled,
    // so the release counts as a normal one.
    auto g = db_lock(*db_);
    ASSERT_TRUE(g.ok());
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(db_->poisoned());
  EXPECT_TRUE(db_lock(*db_).ok());
}

TEST_F(DbLock, GuardUsedWhileAnOlderExceptionUnwindsDoesNotPoison) {
  // A guard taken inside a destructor that runs during unwinding is not poisoned by that
  // older exception.
  struct UsesStoreWhileUnwinding {
    Db* db;
    ~UsesStoreWhileUnwinding() {
      // This guard is both taken and released while the outer runtime_error is in flight. A
      // release that merely asked whether some exception is active would poison the store here.
      auto g = db_lock(*db);
      if (g) (void)g->conn().execute("INSERT INTO settings (key, value) VALUES ('late', '1')");
    }
  };
  try {
    UsesStoreWhileUnwinding u{db_.get()};
    throw std::runtime_error("outside any guard");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(db_->poisoned());
  EXPECT_EQ(settings_rows_on_disk(), 1);
}

TEST_F(DbLock, OneHolderAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto g = db_lock(*db_);
        ASSERT_TRUE(g.ok());
        // fetch_add returns the earlier value, so anything but 0 means another thread is also
        // between its lock and its fetch_sub.
        if (inside.fetch_add(1) != 0) ++overlaps;
        ASSERT_TRUE(g->conn()
                        .execute("INSERT INTO settings (key, value) VALUES (?1, 'x')",
                                 {"t" + std::to_string(t) + "-" + std::to_string(i)})
                        .ok());
        // Must run before g is released at the end of the iteration, or the next holder could read
        // 1 and count a false overlap.
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Keys run from t0-0 to t3-49, so 4 threads times 50 inserts give 200 distinct rows.
  EXPECT_EQ(settings_rows_on_disk(), 200);
}

}  // namespace
}  // namespace qd
