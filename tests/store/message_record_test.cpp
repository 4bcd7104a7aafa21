/*
 * Checks how rows of the messages table become message records, and how those records become JSON.
 * The fixture opens a new store with account 1; its tests then insert raw SQL tuples and read them
 * back through message_rows, with the standard select list or one written to provoke a certain
 * case. Null values, name fallbacks and wrongly typed columns are covered this way. The JSON test
 * needs no store and pins the exact text. The insert and list helpers take the store's lock
 * themselves, so a test calls them without holding a guard.
 */
#include "store/message_record.hpp"

#include <gtest/gtest.h>

#include "store/setup_store.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

class MessageRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = setup_store(dir_.path());
    ASSERT_TRUE(db.ok()) << db.error().text;
    db_ = *db;
    auto g = db_->lock();
    ASSERT_TRUE(g->conn()
                    .execute("INSERT INTO accounts (id, name, email) VALUES (1, 'A', 'a@x.org')")
                    .ok());
  }
  // Takes one or more parenthesised tuples, comma separated, with 18 values in the order of the
  // column list. The text goes into the statement as it is, so callers write their own SQL quotes.
  // bcc isn't in the list and keeps its column default.
  void insert(const std::string& values_sql) {
    auto g = db_->lock();
    auto r = g->conn().execute(
        "INSERT INTO messages (id, account_id, folder, uid, message_id, subject, from_name, "
        "from_addr, to_addrs, date_ts, body_text, body_html, snippet, seen, flagged, answered, "
        "has_attach, cc) VALUES " +
        values_sql);
    ASSERT_TRUE(r.ok()) << r.error().text;
  }
  // Sorting by id lets tests address rows by position: (*rows)[0] is the row inserted with id 1. A
  // select list of one's own must keep the standard column order, because the errors report
  // positions.
  Result<std::vector<MessageDto>> list(const std::string& select_list = kMessageColumns) {
    auto g = db_->lock();
    return message_rows(g->conn(), "SELECT " + select_list + " FROM messages ORDER BY id", {});
  }

  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  std::shared_ptr<Db> db_;
};

TEST_F(MessageRecordTest, ReadsTheStandardColumns) {
  insert(
      "(1, 1, 'INBOX', 10, '<m1@x>', 'Hello', 'Ann', 'ann@x.org', 'me@x.org', 1700000000, "
      "'text', '<p>html</p>', 'snip', 2, 0, 1, 1, 'cc@x.org'),"
      "(2, 1, 'INBOX', 11, NULL, NULL, NULL, 'bob@x.org', NULL, NULL, NULL, NULL, NULL, 0, 1, 0, "
      "0, NULL),"
      "(3, 1, 'SENT', 12, NULL, NULL, '', 'cy@x.org', NULL, NULL, NULL, NULL, NULL, 0, 0, 0, 0, "
      "NULL)");
  auto rows = list();
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  ASSERT_EQ(rows->size(), 3u);
  const MessageDto& a = (*rows)[0];
  EXPECT_EQ(a.name, "Ann");
  EXPECT_TRUE(a.seen);  // any value but 0 is true
  EXPECT_TRUE(a.answered);
  EXPECT_EQ(a.body_html, "<p>html</p>");
  EXPECT_EQ(a.cc, "cc@x.org");
  const MessageDto& b = (*rows)[1];
  EXPECT_EQ(b.name, "bob@x.org");  // no name: the address
  EXPECT_EQ(b.message_id, "");
  EXPECT_EQ(b.date_ts, 0);
  EXPECT_FALSE(b.body_text.has_value());
  EXPECT_FALSE(b.body_html.has_value());
  EXPECT_TRUE(b.flagged);
  EXPECT_EQ((*rows)[2].name, "cy@x.org");  // empty name: the address
}

TEST_F(MessageRecordTest, UnwrappedNullRecipientsReadEmpty) {
  insert(
      "(1, 1, 'INBOX', 10, NULL, NULL, NULL, 'a@x.org', NULL, NULL, NULL, NULL, NULL, 0, 0, 0, "
      "0, NULL)");
  // Constants stand in for message_id, subject, snippet and date_ts, while to_addrs, cc and bcc
  // are selected bare, so the reader itself has to turn their nulls into empty strings.
  auto rows = list(
      "id, account_id, folder, uid, '' AS message_id, from_addr AS name, from_addr, '' AS "
      "subject, '' AS snippet, 0 AS date_ts, seen, flagged, answered, has_attach, body_text, "
      "body_html, to_addrs, cc, bcc");
  ASSERT_TRUE(rows.ok()) << rows.error().text;
  EXPECT_EQ((*rows)[0].to_addrs, "");
  EXPECT_EQ((*rows)[0].cc, "");
  EXPECT_EQ((*rows)[0].bcc, "");
}

TEST_F(MessageRecordTest, WrongStorageClassFailsTheWholeList) {
  // SQLite keeps 2.5 as a real even in an integer column. Row 1 is well formed, yet the call
  // returns an error rather than a list holding just that row.
  insert(
      "(1, 1, 'INBOX', 10, NULL, NULL, NULL, 'a@x.org', NULL, 5, NULL, NULL, NULL, 0, 0, 0, 0, "
      "NULL),"
      "(2, 1, 'INBOX', 11, NULL, NULL, NULL, 'b@x.org', NULL, 2.5, NULL, NULL, NULL, 0, 0, 0, "
      "0, NULL)");
  auto rows = list();
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(app_error_display(rows.error()),
            "database error: Invalid column type Real at index: 9, name: date_ts");

  struct Case {
    std::string select_list;
    const char* error;
  };
  // Every column carries its field's name; the faulty one is named in the error.
  const std::string rest =
      "'' AS message_id, '' AS name, '' AS from_addr, '' AS subject, '' AS snippet, 0 AS "
      "date_ts, ";
  // Column positions count from 0: uid is 3, date_ts is 9, these flags are 10 to 13, the bodies 14
  // and 15, and the recipients 16 to 18.
  const std::string flags = "0 AS seen, 0 AS flagged, 0 AS answered, 0 AS has_attach, ";
  const std::string bodies = "NULL AS body_text, NULL AS body_html, ";
  const std::string recipients = "'' AS to_addrs, '' AS cc, '' AS bcc";
  // The two rows above are still in the table, so there are values to reject. Every list reads
  // date_ts as the constant 0, which keeps the stored 2.5 from interfering with the planted fault.
  const Case cases[] = {
      {"id, account_id, folder, 'x' AS uid, " + rest + flags + bodies + recipients,
       "database error: Invalid column type Text at index: 3, name: uid"},
      {"id, account_id, NULL AS folder, uid, " + rest + flags + bodies + recipients,
       "database error: Invalid column type Null at index: 2, name: folder"},
      {"id, account_id, folder, uid, " + rest +
           "NULL AS seen, 0 AS flagged, 0 AS answered, 0 AS has_attach, " + bodies + recipients,
       "database error: Invalid column type Null at index: 10, name: seen"},
      {"id, account_id, folder, uid, " + rest + flags + "5 AS body_text, NULL AS body_html, " +
           recipients,
       "database error: Invalid column type Integer at index: 14, name: body_text"},
  };
  for (const auto& c : cases) {
    auto r = list(c.select_list);
    ASSERT_FALSE(r.ok()) << c.select_list;
    EXPECT_EQ(app_error_display(r.error()), c.error);
  }
}

// The comparison is on the dumped text, so key order counts as well as content. An unset body is
// written as null, whereas unset strings are written as "".
TEST(MessageRecordJson, NineteenKeysInOrder) {
  MessageDto m;
  m.id = 1;
  m.account_id = 2;
  m.folder = "INBOX";
  m.uid = 3;
  m.name = "n";
  m.has_attach = true;
  m.body_text = "t";
  const std::string json = serialize_message_dto(m).dump();
  EXPECT_EQ(json, R"({"id":1,"account_id":2,"folder":"INBOX","uid":3,"message_id":"","name":"n",)"
                  R"("from_addr":"","subject":"","snippet":"","date_ts":0,"seen":false,)"
                  R"("flagged":false,"answered":false,"has_attach":true,"body_text":"t",)"
                  R"("body_html":null,"to_addrs":"","cc":"","bcc":""})");
  EXPECT_EQ(serialize_message_list({m, m}).size(), 2u);
  EXPECT_EQ(serialize_message_list({}).dump(), "[]");
}

}  // namespace
}  // namespace qd
