// Older stores: tables that predate the added columns, interrupted sends, repeated starts.
#include <gtest/gtest.h>

#include "store/schema.hpp"
#include "store/setup_store.hpp"
#include "store/store_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using test::strings_of;

// The tables as an early release wrote them, before any column was added, with a few rows.
constexpr const char* kOlderStore = R"SQL(
CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL UNIQUE,
  auth_kind TEXT NOT NULL DEFAULT 'password', imap_host TEXT, imap_port INTEGER DEFAULT 993,
  smtp_host TEXT, smtp_port INTEGER DEFAULT 587, secret_ref TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));
CREATE TABLE messages (id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, folder TEXT NOT NULL,
  uid INTEGER NOT NULL, message_id TEXT, subject TEXT, from_name TEXT, from_addr TEXT,
  to_addrs TEXT, date_ts INTEGER, body_text TEXT, body_html TEXT, snippet TEXT,
  seen INTEGER NOT NULL DEFAULT 0, flagged INTEGER NOT NULL DEFAULT 0,
  answered INTEGER NOT NULL DEFAULT 0, has_attach INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, folder, uid));
CREATE TABLE calendars (id INTEGER PRIMARY KEY,
  account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE, url TEXT NOT NULL UNIQUE,
  display_name TEXT, ctag TEXT, last_synced INTEGER);
CREATE TABLE events (id INTEGER PRIMARY KEY,
  calendar_id INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE, uid TEXT NOT NULL,
  etag TEXT, summary TEXT, start_ts INTEGER, end_ts INTEGER, location TEXT, raw_ical TEXT,
  UNIQUE(calendar_id, uid));
CREATE TABLE signatures (id INTEGER PRIMARY KEY,
  account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE, name TEXT NOT NULL,
  html TEXT NOT NULL, images_json TEXT NOT NULL DEFAULT '[]', is_default INTEGER NOT NULL DEFAULT 0);
CREATE TABLE outbox (id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE, to_addrs TEXT NOT NULL,
  cc TEXT, bcc TEXT, subject TEXT NOT NULL DEFAULT '', body TEXT NOT NULL DEFAULT '', html TEXT,
  in_reply_to TEXT, attachments_json TEXT NOT NULL DEFAULT '[]', send_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending', error TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));
CREATE TABLE leads (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT, company TEXT,
  pathway TEXT NOT NULL DEFAULT 'general', status TEXT NOT NULL DEFAULT 'new', source TEXT,
  notes TEXT, created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));
CREATE TABLE sequences (id INTEGER PRIMARY KEY, lead_id INTEGER NOT NULL, pathway TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'draft', created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));

INSERT INTO accounts (id, name, email, imap_host, created_at)
  VALUES (1, 'Sales', 'sales@tiles.test', 'imap.tiles.test', 1700000000);
INSERT INTO messages (id, account_id, folder, uid, subject, from_addr, date_ts, seen)
  VALUES (10, 1, 'INBOX', 501, 'Price list 2024', 'buyer@hotel.test', 1700000100, 1),
         (11, 1, 'SENT', 77, 'Re: Price list 2024', 'sales@tiles.test', 1700000200, 1);
INSERT INTO calendars (id, account_id, url) VALUES (4, 1, 'https://dav.tiles.test/cal/');
INSERT INTO events (calendar_id, uid, summary, start_ts) VALUES (4, 'ev-1', 'Fair', 1700100000);
INSERT INTO signatures (id, account_id, name, html) VALUES (1, 1, 'Main', '<p>Regards</p>');
INSERT INTO outbox (id, account_id, to_addrs, send_at, status) VALUES
  (1, 1, 'a@b.test', 1700000300, 'sending'),
  (2, 1, 'c@d.test', 1700000400, 'sending'),
  (3, 1, 'e@f.test', 1700000500, 'pending');
INSERT INTO leads (id, email, company, created_at) VALUES (1, 'buyer@hotel.test', 'Hotel', 1700000000);
INSERT INTO sequences (id, lead_id, pathway, created_at) VALUES (1, 1, 'general', 1700000000);
)SQL";

// Writes the older tables and rows to the store's file before any start, so setup_store meets an
// existing store and has to migrate it. Tests call start() and then inspect the file through a raw
// connection.
class OlderStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_);
    auto c = test::open_raw(file());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(kOlderStore).ok());
  }
  std::filesystem::path file() const { return data_ / "durideda.db"; }
  // The handle is local and dropped on return. A failed ASSERT here leaves this helper but not the
  // calling test, which carries on to its own checks.
  void start() {
    auto db = setup_store(data_);
    ASSERT_TRUE(db.ok()) << app_error_display(db.error());
  }

  // Declaration order matters: the two members below are initialised from dir_, so it has to be
  // constructed first and destroyed last.
  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  std::filesystem::path data_ = dir_.path() / "data";
};

// Sorting by cid gives the columns in table order, which is what reveals where a migration
// appended them. The table name is pasted into the SQL, so pass fixed names.
std::vector<std::string> column_names(sql::Connection& c, const std::string& table) {
  return strings_of(c, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

TEST_F(OlderStore, GainsEveryColumnInMigrationOrderAndKeepsItsRows) {
  start();
  auto c = test::open_raw(file());
  // leads is compared in full: its nine original columns, from id to created_at, come first and
  // the ten added ones follow. A migration inserted between two existing ones would change this
  // order and fail here.
  EXPECT_EQ(
      column_names(*c, "leads"),
      (std::vector<std::string>{"id", "email", "name", "company", "pathway", "status", "source",
                                "notes", "created_at", "remote_id", "follow_up_at", "country",
                                "replied_at", "outcome", "agent_draft", "agent_fit",
                                "agent_qualification", "quor_lead_id", "quor_pushed_stage"}));
  // Appended after the original columns, in migration order.
  const std::vector<std::pair<std::string, std::vector<std::string>>> tails = {
      {"accounts", {"secret_ref", "created_at", "caldav_url", "caldav_user"}},
      {"messages",
       {"has_attach", "answered_at", "embedding", "cc", "bcc", "delivery_report", "thread_root"}},
      {"calendars", {"last_synced", "color", "writable"}},
      {"events",
       {"raw_ical", "all_day", "description", "meet_url", "event_color", "gcal_event_id",
        "sequence", "dtstamp", "recurs", "whole_read", "recurrence_ts"}},
      {"signatures", {"is_default", "lang"}},
      {"sequences",
       {"created_at", "bounce_kind", "held", "found_account", "found_folder", "found_uid_validity",
        "found_uid"}},
      {"sequence_touches", {"send_at", "sent_at", "message_id"}},
  };
  // For the older tables, a tail opens with the last original column or two, which shows that the
  // additions follow directly after them. sequence_touches is not among the older tables, so the
  // start creates it.
  for (const auto& [table, tail] : tails) {
    SCOPED_TRACE(table);
    auto cols = column_names(*c, table);
    // Guards the iterator arithmetic below: stepping back further than the vector is long would be
    // undefined behaviour. With twelve columns and a tail of four, the comparison begins at index
    // 8.
    ASSERT_GE(cols.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(cols.end() - static_cast<long>(tail.size()), cols.end()),
              tail);
  }

  // The rows are still there, and the added columns read their defaults.
  EXPECT_EQ(strings_of(*c,
                       "SELECT id || ' ' || subject || ' ' || seen || ' ' || "
                       "typeof(answered_at) || ' ' || typeof(cc) FROM messages ORDER BY id"),
            (std::vector<std::string>{"10 Price list 2024 1 null null",
                                      "11 Re: Price list 2024 1 null null"}));
  // Joining a null with || gives null, so the text "Fair 0" also proves that all_day reads 0 and
  // not null on a row that existed before the column.
  EXPECT_EQ(strings_of(*c, "SELECT summary || ' ' || all_day FROM events"),
            std::vector<std::string>{"Fair 0"});
  // The calendar row predates the writable column and must come out writable, hence the 1.
  EXPECT_EQ(strings_of(*c, "SELECT url || ' ' || writable FROM calendars"),
            std::vector<std::string>{"https://dav.tiles.test/cal/ 1"});
  // replied_at is expected to be null, so its typeof is joined instead of its value; the value
  // would turn the whole line null.
  EXPECT_EQ(
      strings_of(*c, "SELECT email || ' ' || company || ' ' || typeof(replied_at) FROM leads"),
      std::vector<std::string>{"buyer@hotel.test Hotel null"});
  EXPECT_EQ(strings_of(*c, "SELECT email || ' ' || typeof(caldav_url) FROM accounts"),
            std::vector<std::string>{"sales@tiles.test null"});
}

TEST_F(OlderStore, SignaturesGainNullableLanguageDefaultingToEnglish) {
  start();
  auto c = test::open_raw(file());
  // "notnull" is quoted because it is also an SQLite keyword. dflt_value holds the default as SQL
  // text, so the quote marks around en belong to the expected result.
  EXPECT_EQ(strings_of(*c,
                       "SELECT type || ' ' || \"notnull\" || ' ' || dflt_value FROM "
                       "pragma_table_info('signatures') WHERE name = 'lang'"),
            std::vector<std::string>{"TEXT 0 'en'"});
  // The signature was saved before lang existed, and SQLite gives such rows the default of an
  // added column.
  EXPECT_EQ(strings_of(*c, "SELECT name || ' ' || lang FROM signatures"),
            std::vector<std::string>{"Main en"});
  // Nullable on such a store, unlike on a new one.
  EXPECT_TRUE(c->execute("INSERT INTO signatures (name, html, lang) VALUES ('x', 'y', NULL)").ok());
}

TEST_F(OlderStore, InterruptedSendsBecomeFailedAndPendingRowsStay) {
  start();
  auto c = test::open_raw(file());
  // Rows 1 and 2 were stored as 'sending', and no send can still be running when the program has
  // just started. Row 3 was 'pending' and must stay in the queue without an error text. COALESCE
  // turns its null error into '-', since a null would swallow the whole line.
  EXPECT_EQ(strings_of(*c,
                       "SELECT id || ' ' || status || ' ' || COALESCE(error, '-') FROM outbox "
                       "ORDER BY id"),
            (std::vector<std::string>{"1 failed Interrupted - app restarted",
                                      "2 failed Interrupted - app restarted", "3 pending -"}));
}

// The first start may rewrite the store, so the reference dump is taken after it. The second one
// must neither add columns again nor touch rows, including the outbox rows that the first start
// marked as failed.
TEST_F(OlderStore, SecondStartChangesNothing) {
  start();
  std::string first;
  {
    // The block ends the raw connection's scope before the next start, while the dump lives on in
    // first.
    auto c = test::open_raw(file());
    first = test::dump_store(*c);
  }
  start();
  auto c = test::open_raw(file());
  EXPECT_EQ(test::dump_store(*c), first);
}

TEST(FreshStoreRestart, SecondStartChangesNothing) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  const auto data = dir.path() / "data";
  ASSERT_TRUE(setup_store(data).ok());
  std::string first;
  {
    auto c = test::open_raw(data / "durideda.db");
    // A failed outbox row is planted between the two starts. The clean-up of interrupted sends
    // must leave its status and its null error alone, or the dumps would differ.
    ASSERT_TRUE(c->execute("INSERT INTO outbox (account_id, to_addrs, send_at, status) VALUES "
                           "(1, 'x@y.test', 5, 'failed')")
                    .ok());
    first = test::dump_store(*c);
  }
  ASSERT_TRUE(setup_store(data).ok());
  auto c = test::open_raw(data / "durideda.db");
  EXPECT_EQ(test::dump_store(*c), first);
}

// A table that cannot take its new column: the early migrations end the start, the late ones
// are passed over.
struct BlockedMigrationCase {
  const char* view;  // a view standing where the table should be
  bool start_succeeds;
  // Compared just when the start is expected to fail, so the succeeding case leaves it empty.
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in its
// output, so it has to stay in the same namespace as the struct.
void PrintTo(const BlockedMigrationCase& c, std::ostream* os) {
  *os << "view " << c.view;
}

class BlockedMigration : public ::testing::TestWithParam<BlockedMigrationCase> {};

TEST_P(BlockedMigration, EarlyAltersAreFatalLateOnesIgnored) {
  const auto& p = GetParam();
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  {
    // The view is created in an otherwise empty file before the first start, so the table's name
    // is already taken when the schema is set up.
    auto c = test::open_raw(data / "durideda.db");
    ASSERT_TRUE(c->execute_batch(std::string("CREATE VIEW ") + p.view + " AS SELECT 1 AS id").ok());
  }
  auto db = setup_store(data);
  // Has to be an ASSERT: if a start succeeds against expectation, the test stops here and never
  // asks an ok result for its error.
  ASSERT_EQ(db.ok(), p.start_succeeds);
  if (!p.start_succeeds) {
    EXPECT_EQ(app_error_display(db.error()), p.error);
    return;
  }
  // Everything after the passed-over column was still created.
  auto c = test::open_raw(data / "durideda.db");
  // One index stands for the later schema steps. Had the start stopped at the blocked column, it
  // would be missing and the list empty.
  EXPECT_EQ(strings_of(*c, "SELECT name FROM sqlite_master WHERE name = 'idx_spam_feedback_time'"),
            std::vector<std::string>{"idx_spam_feedback_time"});
}

// leads stands for the early migrations, whose failure ends the start with SQLite's own message;
// sequences stands for the late ones. Moving a table's migration from one group to the other
// changes what belongs here.
INSTANTIATE_TEST_SUITE_P(
    Tables, BlockedMigration,
    ::testing::Values(BlockedMigrationCase{"leads", false,
                                           "database error: Cannot add a column to a view"},
                      BlockedMigrationCase{"sequences", true, ""}));

TEST(EnsureOutboxTable, CreatesTheTableWithoutTheAccountReference) {
  test::TempDir dir;
  auto c = test::open_raw(dir.path() / "s.db");
  ASSERT_TRUE(c->set_pragma("foreign_keys", "ON").ok());
  // Called twice in a row to show that an existing table and index are accepted.
  ASSERT_TRUE(ensure_outbox_table(*c).ok());
  ASSERT_TRUE(ensure_outbox_table(*c).ok());
  // No accounts table exists, and the row is still accepted.
  ASSERT_TRUE(
      c->execute("INSERT INTO outbox (account_id, to_addrs, send_at) VALUES (9, 'a', 1)").ok());
  // The insert names three columns, so the rest come from defaults. The closing '|' makes the
  // empty subject visible: the text ends in a space and the bar.
  EXPECT_EQ(strings_of(*c,
                       "SELECT status || ' ' || attachments_json || ' ' || subject || '|' FROM "
                       "outbox"),
            std::vector<std::string>{"pending [] |"});
  // Origin 'c' keeps the indexes made by CREATE INDEX and leaves out those SQLite builds for
  // UNIQUE or PRIMARY KEY constraints.
  EXPECT_EQ(strings_of(*c, "SELECT name FROM pragma_index_list('outbox') WHERE origin = 'c'"),
            std::vector<std::string>{"idx_outbox_due"});
}

TEST(EnsureOutboxTable, ReturnsTheStoreError) {
  test::TempDir dir;
  auto c = test::open_raw(dir.path() / "s.db");
  // A view takes the table's name and offers status and send_at columns. The expected message is
  // about indexing, so the call gets past the table and fails at the index, and that failure must
  // reach the caller.
  ASSERT_TRUE(c->execute_batch("CREATE VIEW outbox AS SELECT 1 AS status, 2 AS send_at").ok());
  auto r = ensure_outbox_table(*c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_display(r.error()), "database error: views may not be indexed");
}

}  // namespace
}  // namespace qd
