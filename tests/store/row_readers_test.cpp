/*
 * Feeds hand-written VALUES rows to the store's row readers and checks how each kind treats a row
 * it cannot read. The skipping readers return a plain vector, drop the bad row and give an empty
 * vector when the statement itself fails. The stopping readers return a Result that holds either
 * the whole list or the first error. Each test gets its own connection from the fixture, and the
 * column aliases in the SQL give the readers the names they expect.
 */
#include "store/row_readers.hpp"

#include <gtest/gtest.h>

#include "store/store_test_util.hpp"

namespace qd {
namespace {

class RowReadersTest : public ::testing::Test {
 protected:
  std::unique_ptr<sql::Connection> conn_ = test::memory_db();
};

TEST_F(RowReadersTest, SkippingReadersLeaveOutUnreadableRows) {
  auto rows = id_text_rows_ok(
      *conn_,
      "SELECT column1 AS id, column2 AS text FROM (VALUES (1,'a'), (2,NULL), ('x','b'), "
      "(4,'d'))");
  // Row 2 has NULL text and the third row has a text id, so only ids 1 and 4 remain and rows[1] is
  // the row with "d".
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[1].text, "d");

  // A statement that fails ends the rows quietly.
  EXPECT_TRUE(active_sequence_rows(*conn_, "SELECT nope FROM missing_table").empty());
  EXPECT_TRUE(due_outbox_rows(*conn_, "SELECT 1 FROM missing_table").empty());
}

TEST_F(RowReadersTest, StoppingReadersReturnTheFirstFailureAndNoPartialList) {
  // Leaves the parenthesis before VALUES open, so each user must append its rows and the closing
  // one.
  const char* kLeads =
      "SELECT column1 AS id, column2 AS email, column3 AS name, column4 AS company, column5 AS "
      "remote_id FROM (VALUES ";
  // 2.5 is not taken as an integer id, and the good first row is not handed back either.
  auto real_id = replied_lead_rows(
      *conn_, std::string(kLeads) + "(1, 'a@x', 'A', 'Co', NULL), (2.5, 'b@x', 'B', 'Co', 'r2'))");
  ASSERT_FALSE(real_id.ok());
  EXPECT_EQ(real_id.error().kind, ErrorKind::Db);

  // No rows is a success with an empty list, not an error.
  auto none = replied_lead_rows(*conn_, std::string(kLeads) + "(1, 'a', 'A', 'C', NULL)) WHERE 0");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto broken = replied_lead_rows(*conn_, "SELECT id FROM missing_table");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().kind, ErrorKind::Db);

  auto leads = replied_lead_rows(*conn_,
                                 "SELECT column1 AS id, column2 AS email, column3 AS name, "
                                 "column4 AS company, column5 AS remote_id FROM (VALUES "
                                 "(1, 'a@x', 'A', 'Co', NULL), (2, 'b@x', NULL, 'Co', 'r2'))");
  ASSERT_FALSE(leads.ok());
}

TEST_F(RowReadersTest, LeadProgressMarksRepliedOnlyOnExactStatus) {
  auto rows = lead_progress_rows(
      *conn_,
      "SELECT column1 AS remote_id, column2 AS pathway, column3 AS status, column4 AS "
      "touches_sent, column5 AS last_touch_at FROM (VALUES "
      "('r1', 'general', 'replied', 2, 1700000000), ('r2', 'general', 'Replied', 0, NULL), "
      "('r3', 'general', 'replied ', 1, 5))");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_TRUE((*rows)[0].replied);
  EXPECT_EQ((*rows)[0].last_touch_at, 1700000000);
  EXPECT_FALSE((*rows)[1].replied);
  // The text is kept as stored; only the flag depends on the exact match, which is case-sensitive
  // and counts trailing spaces.
  EXPECT_EQ((*rows)[1].status, "Replied");
  EXPECT_EQ((*rows)[1].touches_sent, 0);
  EXPECT_FALSE((*rows)[1].last_touch_at.has_value());
  EXPECT_FALSE((*rows)[2].replied);
}

TEST_F(RowReadersTest, DueOutboxRowKeepsOptionalColumns) {
  auto rows = due_outbox_rows(
      *conn_,
      "SELECT column1 AS id, column2 AS account_id, column3 AS to_addrs, column4 AS cc, "
      "column5 AS bcc, column6 AS subject, column7 AS body, column8 AS html, column9 AS "
      "in_reply_to, column10 AS attachments_json FROM (VALUES (1, 2, 'to@x', NULL, 'bcc@x', 's', "
      "'b', NULL, '<r@x>', '[]'), "
      "(2, 2, 'to@x', NULL, NULL, 's', 'b', NULL, NULL, NULL))");
  ASSERT_EQ(rows.size(), 1u);  // NULL attachment text is unreadable: skipped
  EXPECT_FALSE(rows[0].cc.has_value());
  // An empty optional never equals a string, so this also proves that a value is present.
  EXPECT_EQ(rows[0].bcc, "bcc@x");
  EXPECT_EQ(rows[0].in_reply_to, "<r@x>");
  EXPECT_EQ(rows[0].attachments_json, "[]");
}

}  // namespace
}  // namespace qd
