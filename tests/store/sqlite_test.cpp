// The SQLite wrapper: statement cache, numbered parameters, strict typed reads, transactions.
#include "store/sqlite.hpp"

#include <gtest/gtest.h>

#include <set>

#include "store/store_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qd::sql {
namespace {

// Each test gets its own file database with three rows: row 1 has a value of every storage class,
// row 2 is NULL apart from its id, and row 3 has an integer beyond 32 bits plus an empty text and
// an empty blob.
class Sqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    c_ = test::open_raw(dir_.path() / "t.db");
    ASSERT_TRUE(c_);
    ASSERT_TRUE(c_->execute_batch(
                      "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB);"
                      "INSERT INTO t VALUES (1, 42, 2.5, 'text', x'00ff'), "
                      "(2, NULL, NULL, NULL, NULL), (3, 5000000000, 1.0, '', x'')")
                    .ok());
  }
  // The texts of the statements the connection holds prepared right now.
  std::multiset<std::string> prepared() const {
    // A multiset, so two statements prepared from the same text count as two.
    std::multiset<std::string> out;
    // Passing a null statement asks SQLite for the first one on the connection; each later call
    // continues from the one given.
    for (sqlite3_stmt* s = sqlite3_next_stmt(c_->raw(), nullptr); s;
         s = sqlite3_next_stmt(c_->raw(), s))
      out.insert(sqlite3_sql(s));
    return out;
  }

  // Declared before c_ so that the connection closes before the directory goes away.
  test::TempDir dir_;
  std::unique_ptr<Connection> c_;
};

// Gives a different text for each n, and so a separate cache entry.
std::string nth_query(int n) {
  return "SELECT " + std::to_string(n) + " FROM t LIMIT 1";
}

TEST_F(Sqlite, CacheKeepsSixteenStatementsLeastRecentlyUsedOut) {
  for (int n = 1; n <= 16; ++n) ASSERT_TRUE(c_->execute(nth_query(n)).ok());
  EXPECT_EQ(prepared().size(), 16u);

  // Reusing a text reuses its statement and makes it the most recent.
  sqlite3_stmt* first = nullptr;
  {
    // The statement goes back to the cache when st leaves the block. That use moves query 1 from
    // oldest to newest, so query 17 pushes out query 2 instead.
    auto st = c_->prepare(nth_query(1));
    ASSERT_TRUE(st.ok());
    first = st->raw();
  }
  ASSERT_TRUE(c_->execute(nth_query(17)).ok());
  auto held = prepared();
  EXPECT_EQ(held.size(), 16u);
  EXPECT_EQ(held.count(nth_query(1)), 1u);
  EXPECT_EQ(held.count(nth_query(2)), 0u) << "the least recently used one goes";
  EXPECT_EQ(held.count(nth_query(17)), 1u);
  auto again = c_->prepare(nth_query(1));
  ASSERT_TRUE(again.ok());
  // The same raw pointer proves the statement was reused, not prepared again from the same text.
  EXPECT_EQ(again->raw(), first);
}

TEST_F(Sqlite, NestedUseOfOneTextKeepsOneCacheEntry) {
  const std::string q = "SELECT id FROM t ORDER BY id";
  {
    auto outer = c_->prepare(q);
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(*outer->step());
    // The outer statement is in the middle of its rows, so the inner query needs a statement of
    // its own; sharing one would reset the outer cursor. Once both are finished, only one may
    // remain prepared.
    auto inner = c_->query_map(q, {}, [](const Row& r) { return r.get<std::int64_t>(0); });
    ASSERT_TRUE(inner.ok());
    EXPECT_EQ(*inner, (std::vector<std::int64_t>{1, 2, 3}));
    // The outer statement still walks its own rows.
    EXPECT_EQ(*outer->row().get<std::int64_t>(0), 1);
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(*outer->row().get<std::int64_t>(0), 2);
  }
  EXPECT_EQ(prepared().count(q), 1u);
}

TEST_F(Sqlite, NumberedParametersBindByPosition) {
  // ?2 before ?1, and ?1 used twice.
  auto r = c_->query_scalar<std::string>("SELECT ?2 || '-' || ?1 || '-' || ?1", {"a", "b"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "b-a-a");

  // Row 1 matches on the text and row 3 on the 64-bit integer, so a value cut to 32 bits would
  // give 1.
  auto n = c_->query_scalar<std::int64_t>("SELECT COUNT(*) FROM t WHERE s = ?1 OR i = ?2",
                                          {"text", 5000000000LL});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2);

  // A text value is data, never SQL.
  ASSERT_TRUE(
      c_->execute("INSERT INTO t (id, s) VALUES (?1, ?2)", {9, "x'); DROP TABLE t; --"}).ok());
  EXPECT_EQ(*c_->query_scalar<std::string>("SELECT s FROM t WHERE id = 9"),
            "x'); DROP TABLE t; --");

  // Two parameters with one value is an error; SQLite by itself would treat the unbound one as
  // NULL.
  auto wrong = c_->execute("SELECT ?1, ?2", {1});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, ErrorKind::Db);
}

TEST_F(Sqlite, NullOptionalAndBlobValuesRoundTrip) {
  std::optional<std::string> none;
  std::optional<std::int64_t> some = 7;
  // The zero byte in the middle shows that the length travels with the blob, since a C string copy
  // would stop there.
  Blob blob{1, 0, 255};
  ASSERT_TRUE(
      c_->execute("INSERT INTO t (id, s, i, b) VALUES (20, ?1, ?2, ?3)", {none, some, blob}).ok());
  auto row = c_->query_row(
      "SELECT s, i, b FROM t WHERE id = 20", {},
      [](const Row& r) -> Result<std::tuple<std::optional<std::string>, std::int64_t, Blob>> {
        // Each failed read returns its error from the lambda, and query_row hands it on as its own
        // result.
        QD_TRY_ASSIGN(auto s, r.get<std::optional<std::string>>(0));
        QD_TRY_ASSIGN(auto i, r.get<std::int64_t>(1));
        QD_TRY_ASSIGN(auto b, r.get<Blob>(2));
        return std::tuple{s, i, b};
      });
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(std::get<0>(*row), std::nullopt);
  EXPECT_EQ(std::get<1>(*row), 7);
  EXPECT_EQ(std::get<2>(*row), blob);
}

// One typed read of one column: the expression to select, the row to take it from, the type to ask
// for and the error expected.
struct ReadCase {
  const char* column;
  int id;
  const char* as;     // which C++ type is asked for
  const char* error;  // nullptr: the read succeeds
};

// GoogleTest finds this by argument lookup and uses it to describe a failing case, instead of
// dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.column << " of row " << c.id << " as " << c.as;
}

// Inherits the table from Sqlite, so every parameter runs against a freshly filled database.
class StrictRead : public Sqlite, public ::testing::WithParamInterface<ReadCase> {};

// Turns the type name from the case table into a typed get on column 0. The value itself is
// dropped, since the cases only check whether the read succeeds or which error it gives.
Result<std::string> read_as(const Row& r, const std::string& as) {
  auto describe = [](auto res) -> Result<std::string> {
    if (!res) return std::move(res).error();
    return std::string("ok");
  };
  if (as == "int64") return describe(r.get<std::int64_t>(0));
  if (as == "int") return describe(r.get<int>(0));
  if (as == "uint32") return describe(r.get<std::uint32_t>(0));
  if (as == "bool") return describe(r.get<bool>(0));
  if (as == "double") return describe(r.get<double>(0));
  if (as == "string") return describe(r.get<std::string>(0));
  if (as == "blob") return describe(r.get<Blob>(0));
  if (as == "opt_string") return describe(r.get<std::optional<std::string>>(0));
  if (as == "opt_int64") return describe(r.get<std::optional<std::int64_t>>(0));
  // A misspelt type name in the case table fails its case either way: a success is not met, and
  // this text matches none of the expected errors.
  return AppError::other("unknown type");
}

TEST_P(StrictRead, StorageClassMustMatch) {
  const auto& p = GetParam();
  // The column is pasted in as SQL, not bound, which lets cases use expressions such as "-i" or an
  // alias; only the id is a parameter.
  auto r = c_->query_row(std::string("SELECT ") + p.column + " FROM t WHERE id = ?1", {p.id},
                         [&](const Row& row) { return read_as(row, p.as); });
  if (!p.error) {
    EXPECT_TRUE(r.ok()) << app_error_display(r.error());
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_display(r.error()), p.error);
  }
}

// The storage class has to fit the type asked for, though an integer may be read as a double. NULL
// needs an optional, while the empty text in row 3 is a real value. Integers are range-checked:
// 5000000000 exceeds the int maximum of 2147483647, and -42 does not fit uint32. Errors name the
// result column, so an alias shows up as "amount".
INSTANTIATE_TEST_SUITE_P(
    Types, StrictRead,
    ::testing::Values(
        ReadCase{"i", 1, "int64", nullptr}, ReadCase{"i", 1, "int", nullptr},
        ReadCase{"i", 1, "bool", nullptr}, ReadCase{"i", 1, "double", nullptr},
        ReadCase{"r", 1, "double", nullptr}, ReadCase{"s", 1, "string", nullptr},
        ReadCase{"b", 1, "blob", nullptr}, ReadCase{"s", 2, "opt_string", nullptr},
        ReadCase{"i", 2, "opt_int64", nullptr}, ReadCase{"s", 3, "string", nullptr},
        ReadCase{"s", 2, "string", "database error: Invalid column type Null at index: 0, name: s"},
        ReadCase{"i", 2, "int64", "database error: Invalid column type Null at index: 0, name: i"},
        ReadCase{"r", 1, "int64", "database error: Invalid column type Real at index: 0, name: r"},
        ReadCase{"s", 1, "int64", "database error: Invalid column type Text at index: 0, name: s"},
        ReadCase{"b", 1, "string", "database error: Invalid column type Blob at index: 0, name: b"},
        ReadCase{"i", 1, "opt_string",
                 "database error: Invalid column type Integer at index: 0, name: i"},
        ReadCase{"i AS amount", 1, "string",
                 "database error: Invalid column type Integer at index: 0, name: amount"},
        ReadCase{"i", 3, "int", "database error: Integer 5000000000 out of range at index 0"},
        ReadCase{"-i", 1, "uint32", "database error: Integer -42 out of range at index 0"}));

// A query for a single value treats no row as an error, whereas query_map returns an empty list.
TEST_F(Sqlite, SingleRowQueriesReportMissingRows) {
  auto r = c_->query_scalar<std::int64_t>("SELECT id FROM t WHERE id = 999");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_display(r.error()), "database error: Query returned no rows");

  auto rows = c_->query_map("SELECT id FROM t WHERE id > 100", {},
                            [](const Row& row) { return row.get<std::int64_t>(0); });
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST_F(Sqlite, MappingFailuresFailTheQueryOrSkipTheRow) {
  // In id order the texts are 'text', NULL and ''. The strict form fails the whole query at row 2;
  // the skipping form drops that row and keeps the other two.
  auto strict = c_->query_map("SELECT s FROM t ORDER BY id", {},
                              [](const Row& row) { return row.get<std::string>(0); });
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(app_error_display(strict.error()),
            "database error: Invalid column type Null at index: 0, name: s");

  auto lenient = c_->query_map_skipping("SELECT s FROM t ORDER BY id", {},
                                        [](const Row& row) { return row.get<std::string>(0); });
  EXPECT_EQ(lenient, (std::vector<std::string>{"text", ""}));
  // The skipping form has no error to return, so SQL that cannot be prepared also looks like an
  // empty result.
  EXPECT_TRUE(c_->query_map_skipping("SELECT nope FROM t", {}, [](const Row& row) {
                  return row.get<std::string>(0);
                }).empty());
}

TEST_F(Sqlite, StoreErrorsCarrySqliteText) {
  // Row 1 exists already, so this fails while running; the misspelt keyword below fails earlier,
  // while being prepared. Both carry SQLite's own message.
  auto r = c_->execute("INSERT INTO t (id) VALUES (1)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_display(r.error()), "database error: UNIQUE constraint failed: t.id");
  auto bad = c_->execute("SELEC 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "near \"SELEC\": syntax error");
}

TEST_F(Sqlite, OneStatementPerCall) {
  // The second statement would empty the table, so the count of 3 shows it never ran. White space,
  // comments and a lone semicolon after the first statement do not count as another one.
  auto two = c_->execute("UPDATE t SET s = 'a' WHERE id = 1; DELETE FROM t");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(app_error_display(two.error()), "database error: Multiple statements provided");
  EXPECT_EQ(*c_->query_scalar<std::int64_t>("SELECT COUNT(*) FROM t"), 3) << "nothing ran";
  EXPECT_TRUE(c_->execute("UPDATE t SET s = 'a' WHERE id = 1;  -- trailing comment\n ;").ok());
}

TEST_F(Sqlite, ExecuteReportsChangedRowsAndLastInsertId) {
  auto n = c_->execute("UPDATE t SET s = 'y' WHERE id IN (1, 2)");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2);
  ASSERT_TRUE(c_->execute("INSERT INTO t (s) VALUES ('new')").ok());
  // The highest id is 3, so SQLite gives the new row id 4.
  EXPECT_EQ(c_->last_insert_id(), 4);
}

TEST_F(Sqlite, TransactionRollsBackUnlessCommitted) {
  {
    // Leaving the block without a commit destroys tx, which rolls the delete back; all three rows
    // return and the connection is out of the transaction.
    auto tx = Transaction::begin(*c_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c_->execute("DELETE FROM t").ok());
  }
  EXPECT_FALSE(c_->in_transaction());
  EXPECT_EQ(*c_->query_scalar<std::int64_t>("SELECT COUNT(*) FROM t"), 3);
  {
    auto tx = Transaction::begin(*c_, true);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c_->execute("DELETE FROM t WHERE id = 3").ok());
    // After a commit the destructor has nothing to undo, so the deletion of row 3 lasts and two
    // rows remain.
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(*c_->query_scalar<std::int64_t>("SELECT COUNT(*) FROM t"), 2);
}

TEST_F(Sqlite, PragmaValuesAreSetAndRowsIgnored) {
  // Setting journal_mode makes SQLite return a row with the resulting mode, which must not be
  // taken for a failure. The check needs the fixture's file database, because an in-memory one
  // cannot switch to WAL.
  ASSERT_TRUE(c_->set_pragma("journal_mode", "WAL").ok());
  EXPECT_EQ(*c_->query_scalar<std::string>("PRAGMA journal_mode"), "wal");
  ASSERT_TRUE(c_->set_pragma("user_version", "7").ok());
  EXPECT_EQ(*c_->query_scalar<std::int64_t>("PRAGMA user_version"), 7);
}

TEST_F(Sqlite, ProbeOnlyPreparesAndFailsForMissingColumns) {
  EXPECT_TRUE(c_->prepare_only("SELECT s FROM t LIMIT 0").ok());
  // SQLite resolves column names while preparing, so a missing column is found without running the
  // query or reading a row.
  auto missing = c_->prepare_only("SELECT nope FROM t LIMIT 0");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "no such column: nope");
  EXPECT_EQ(prepared().count("SELECT s FROM t LIMIT 0"), 0u) << "probes are not cached";
}

}  // namespace
}  // namespace qd::sql
