// Look-ups shared by the outreach commands and the worker.
#include "store/store_helpers.hpp"

#include <gtest/gtest.h>

#include "store/setup_store.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

// Opens a real store through setup_store and holds its lock for the whole test, so the helpers can
// be called directly on the connection.
class StoreHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = setup_store(dir_.path() / "data");
    ASSERT_TRUE(db.ok());
    db_ = *db;
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
    // The guard is moved into the fixture because the local result ends with SetUp, and the lock
    // must outlast it.
    guard_.emplace(std::move(*g));
  }
  sql::Connection& c() { return guard_->conn(); }

  test::TempDir dir_;
  // Set while the fixture is constructed, before SetUp runs, so setup_store already sees the
  // temporary folder.
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  std::shared_ptr<Db> db_;
  // Declared after db_ so that it is destroyed first, releasing the lock while the Db still
  // exists.
  std::optional<DbGuard> guard_;
};

struct SettingCase {
  const char* sql;  // how the row is stored; nullptr = no row
  std::optional<std::string> expected;
};

// Names a failing case by the SQL that stored its row.
void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << (c.sql ? c.sql : "no row");
}

class OutreachFrom : public StoreHelpers, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(OutreachFrom, TrimmedValueOrNone) {
  // Without SQL the settings table stays as setup_store left it, which covers the missing row.
  if (GetParam().sql) {
    ASSERT_TRUE(c().execute(GetParam().sql).ok());
  }
  EXPECT_EQ(outreach_from_setting(c()), GetParam().expected);
}

// Trimming removes outer white space but keeps letter case, and text that is empty afterwards
// counts as no value. The last case has a longer key, so the key must match in full.
INSTANTIATE_TEST_SUITE_P(
    Values, OutreachFrom,
    ::testing::Values(
        SettingCase{nullptr, std::nullopt},
        SettingCase{"INSERT INTO settings VALUES ('outreach_from', NULL)", std::nullopt},
        SettingCase{"INSERT INTO settings VALUES ('outreach_from', '')", std::nullopt},
        SettingCase{"INSERT INTO settings VALUES ('outreach_from', ' \t\n ')", std::nullopt},
        SettingCase{"INSERT INTO settings VALUES ('outreach_from', 'sales@tiles.test')",
                    "sales@tiles.test"},
        SettingCase{"INSERT INTO settings VALUES ('outreach_from', '  Sales@Tiles.test \n')",
                    "Sales@Tiles.test"},
        // No-break and ideographic spaces are white space too.
        SettingCase{"INSERT INTO settings VALUES ('outreach_from', "
                    "char(160) || 'a@b.test' || char(12288))",
                    "a@b.test"},
        // A value stored as a blob is not text: no value.
        SettingCase{"INSERT INTO settings VALUES ('outreach_from', x'614062')", std::nullopt},
        SettingCase{"INSERT INTO settings VALUES ('outreach_fromx', 'a@b.test')", std::nullopt}));

TEST_F(StoreHelpers, OutreachFromIsNoneWhenTheStoreFails) {
  // With the table gone the read itself fails. The helper still answers with no value, so its
  // callers cannot tell a failing store from an unset address.
  ASSERT_TRUE(c().execute_batch("DROP TABLE settings").ok());
  EXPECT_EQ(outreach_from_setting(c()), std::nullopt);
}

TEST_F(StoreHelpers, AccountByAddressIgnoresAsciiCase) {
  ASSERT_TRUE(c().execute_batch("INSERT INTO accounts (id, name, email) VALUES "
                                "(3, 'Sales', 'Sales@Tiles.test'), (5, 'Ops', 'ops@tiles.test')")
                  .ok());
  // The stored address has capitals and the query has none; the next line is the reverse, so case
  // is ignored on both sides.
  EXPECT_EQ(account_id_by_email(c(), "sales@tiles.test"), 3);
  EXPECT_EQ(account_id_by_email(c(), "OPS@TILES.TEST"), 5);
  EXPECT_EQ(account_id_by_email(c(), "nobody@tiles.test"), std::nullopt);
  EXPECT_EQ(account_id_by_email(c(), ""), std::nullopt);
  // Bound as a value, this text is just an address nobody has; spliced into the SQL it could match
  // every account.
  EXPECT_EQ(account_id_by_email(c(), "' OR 1=1 --"), std::nullopt);
  // Address text is compared, never trimmed.
  EXPECT_EQ(account_id_by_email(c(), " sales@tiles.test"), std::nullopt);
}

TEST_F(StoreHelpers, AccountByAddressIsNoneWhenTheStoreFails) {
  // With foreign keys on, SQLite deletes a table's rows before dropping it and checks the
  // references to them, so enforcement is switched off first.
  ASSERT_TRUE(c().execute_batch("PRAGMA foreign_keys = OFF; DROP TABLE accounts").ok());
  EXPECT_EQ(account_id_by_email(c(), "a@b.test"), std::nullopt);
}

}  // namespace
}  // namespace qd
