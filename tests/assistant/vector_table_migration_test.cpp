// A store that kept message vectors in messages.embedding has them moved, once and whole, into
// the table of their own.
#include <gtest/gtest.h>

#include <algorithm>

#include "assistant/message_vectors.hpp"
#include "store/setup_store.hpp"
#include "store/store_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

// The messages table as the column migrations left it, vectors in their column.
constexpr const char* kColumnVectors = R"SQL(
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
  answered_at INTEGER, embedding BLOB, cc TEXT, UNIQUE(account_id, folder, uid));
INSERT INTO accounts (id, name, email) VALUES (1, 'Sales', 'sales@tiles.test');
INSERT INTO messages (id, account_id, folder, uid, subject, date_ts, embedding) VALUES
  (10, 1, 'INBOX', 1, 'a', 100, x'0000803f00000040'),
  (11, 1, 'INBOX', 2, 'b', 200, NULL),
  (12, 1, 'SENT', 3, 'c', 300, x''),
  (13, 1, 'INBOX', 4, 'd', 400, x'0000803e');
)SQL";

class ColumnVectors : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_);
    auto c = test::open_raw(file());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(kColumnVectors).ok());
  }
  std::filesystem::path file() const { return data_ / "durideda.db"; }
  std::vector<std::string> rows(const std::string& sql) {
    auto c = test::open_raw(file());
    return test::strings_of(*c, sql);
  }

  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  std::filesystem::path data_ = dir_.path() / "data";
};

TEST_F(ColumnVectors, MoveOnceIntoTheirTable) {
  auto db = setup_store(data_);
  ASSERT_TRUE(db.ok()) << app_error_display(db.error());
  const std::vector<std::string> moved = {"10:0000803F00000040", "12:", "13:0000803E"};
  EXPECT_EQ(rows("SELECT message_id || ':' || hex(embedding) FROM message_vectors ORDER BY 1"),
            moved);
  EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM messages WHERE embedding IS NOT NULL"),
            std::vector<std::string>{"0"});
  {
    auto g = (*db)->lock().value();
    // Read as any other vectors: with a model of two numbers only message 10's counts.
    auto q = messages_needing_embedding(g.conn(), 10, 2);
    ASSERT_TRUE(q.ok());
    std::vector<std::int64_t> queued;
    for (const auto& r : *q) queued.push_back(r.id);
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::int64_t>{11, 12, 13}));
    const std::pair<std::int64_t, std::int64_t> counts(1, 4);
    EXPECT_EQ(*embedding_progress(g.conn(), 2), counts);
  }
  db->reset();
  // A later start moves nothing again and keeps what is there.
  ASSERT_TRUE(setup_store(data_).ok());
  EXPECT_EQ(rows("SELECT message_id || ':' || hex(embedding) FROM message_vectors ORDER BY 1"),
            moved);
}

TEST_F(ColumnVectors, AFailedMoveLeavesTheStoreAsItWas) {
  {
    auto c = test::open_raw(file());
    ASSERT_TRUE(c->execute("CREATE TRIGGER hold BEFORE UPDATE OF embedding ON messages BEGIN "
                           "SELECT RAISE(ABORT, 'held'); END")
                    .ok());
  }
  const auto before = rows("SELECT id || ':' || hex(embedding) FROM messages ORDER BY id");
  auto failed = setup_store(data_);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text.find("held"), std::string::npos) << failed.error().text;
  EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM sqlite_master WHERE name = 'message_vectors'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(rows("SELECT id || ':' || hex(embedding) FROM messages ORDER BY id"), before);

  {
    auto c = test::open_raw(file());
    ASSERT_TRUE(c->execute("DROP TRIGGER hold").ok());
  }
  ASSERT_TRUE(setup_store(data_).ok());
  EXPECT_EQ(rows("SELECT CAST(COUNT(*) AS TEXT) FROM message_vectors"),
            std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace qd
