/*
 * Checks how query results become records, using a small Probe type registered with QD_RECORD.
 * Columns are matched to fields by name, and a query whose columns do not fit the record fails as
 * surely as a cell of the wrong type. The tests then compare query_record, query_records and
 * query_records_skipping on missing, bad and absent rows. Error texts are compared whole, so a
 * change of wording in the mapping code shows up here.
 */
#include "store/row_record.hpp"

#include <gtest/gtest.h>

#include "store/store_test_util.hpp"

namespace qd {
namespace {

struct Probe {
  std::int64_t account_id = 0;
  std::string name;
  std::optional<std::string> note;
  std::uint16_t port = 0;
  bool seen = false;
  float score = 0;
};

}  // namespace
}  // namespace qd

// Used at global scope, which is why both namespaces are closed before it and reopened after it. A
// query may leave out note, port, seen and score, and score also answers to the column name
// points.
QD_RECORD(qd::Probe, "Probe",
          {field("accountId", &Probe::account_id), field("name", &Probe::name),
           field("note", &Probe::note, O), field("port", &Probe::port, D),
           field("seen", &Probe::seen, D), field("score", &Probe::score, D, "points")})

namespace qd {
namespace {

class RowRecordTest : public ::testing::Test {
 protected:
  std::unique_ptr<sql::Connection> conn_ = test::memory_db();
};

TEST_F(RowRecordTest, ColumnsFillFieldsByNameInAnyOrder) {
  // The columns stand in another order than the members, account_id fills the field accountId, and
  // the integer 2 is accepted for the float score.
  auto rows = sql::query_records<Probe>(
      *conn_,
      "SELECT column1 AS seen, column2 AS name, column3 AS account_id, column4 AS note, "
      "column5 AS points FROM (VALUES (1, 'a', 7, NULL, 2), (0, 'b', 8, 'n', 1.5))");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE((*rows)[0].seen);
  EXPECT_EQ((*rows)[0].name, "a");
  EXPECT_EQ((*rows)[0].account_id, 7);
  EXPECT_FALSE((*rows)[0].note.has_value());
  EXPECT_EQ((*rows)[0].score, 2.0f);
  EXPECT_EQ((*rows)[1].note, "n");
  EXPECT_EQ((*rows)[1].score, 1.5f);
  EXPECT_EQ((*rows)[1].port, 0);  // defaulted field without a column

  // The field's own camelCase spelling works as a column name too.
  auto camel = sql::query_record<Probe>(*conn_, "SELECT 3 AS accountId, 'c' AS name");
  ASSERT_TRUE(camel.ok()) << camel.error().text;
  EXPECT_EQ(camel->account_id, 3);
}

TEST_F(RowRecordTest, QueryFaultsAndBadCellsFailWithTheirTexts) {
  struct Case {
    const char* sql;
    const char* error;
  };
  // The first three cases fail on the set of columns, the others on a cell. Indexes count columns
  // from zero, so port, the third column, is index 2; 70000 is above 65535, the largest
  // std::uint16_t.
  const Case cases[] = {
      {"SELECT 1 AS account_id, 'a' AS name, 2 AS extra", "Column extra fills no field of Probe"},
      {"SELECT 1 AS account_id", "No column for field name of Probe"},
      {"SELECT 1 AS account_id, 'a' AS name, 1 AS score, 2 AS points",
       "Field score of Probe filled twice"},
      {"SELECT 'x' AS account_id, 'a' AS name",
       "Invalid column type Text at index: 0, name: account_id"},
      {"SELECT 1 AS account_id, NULL AS name", "Invalid column type Null at index: 1, name: name"},
      {"SELECT 1 AS account_id, 'a' AS name, 70000 AS port",
       "Integer 70000 out of range at index 2, name: port"},
      {"SELECT 1 AS account_id, 'a' AS name, 'x' AS score",
       "Invalid column type Text at index: 2, name: score"},
  };
  for (const auto& c : cases) {
    auto r = sql::query_record<Probe>(*conn_, c.sql);
    ASSERT_FALSE(r.ok()) << c.sql;
    EXPECT_EQ(r.error().kind, ErrorKind::Db) << c.sql;
    EXPECT_EQ(r.error().text, c.error) << c.sql;
  }
  // Asking for one record and finding none is an error with its own text.
  auto none = sql::query_record<Probe>(*conn_, "SELECT 1 AS account_id, 'a' AS name WHERE 0");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text, sql::kNoRows);
}

TEST_F(RowRecordTest, SkippingListLeavesOutBadRowsAndStoppingListFails) {
  const char* q =
      "SELECT column1 AS account_id, column2 AS name FROM (VALUES (1,'a'), (2,NULL), (3,'c'))";
  // Row 2 is dropped, so kept[1] is account 3; query_records on the same text fails at that row.
  auto kept = sql::query_records_skipping<Probe>(*conn_, q);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].account_id, 3);
  auto stopped = sql::query_records<Probe>(*conn_, q);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text, "Invalid column type Null at index: 1, name: name");
}

}  // namespace
}  // namespace qd
