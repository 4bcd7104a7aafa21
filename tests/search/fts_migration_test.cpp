// A store whose full-text index keeps positions (the earlier shape) gets the positionless one
// at its next start, built again by the backfill, with search on patterns meanwhile.
#include <gtest/gtest.h>

#include "search/message_search.hpp"
#include "store/setup_store.hpp"
#include "support/search_index.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

// Run on a store that setup_store has just made, this swaps its index for one with FTS5's default
// detail, which keeps positions. 'rebuild' fills it from the rows already in messages, so the rows
// must go in first. The two settings rows claim a finished index, giving the next start stale
// progress to clear.
constexpr const char* kPositionalIndex =
    "DROP TRIGGER IF EXISTS msg_fts_ai; DROP TRIGGER IF EXISTS msg_fts_ad; "
    "DROP TRIGGER IF EXISTS msg_fts_au; DROP TABLE msg_fts; "
    "CREATE VIRTUAL TABLE msg_fts USING fts5(from_name, from_addr, subject, snippet, body_text, "
    "to_addrs, cc, content='messages', content_rowid='id', tokenize='trigram'); "
    "INSERT INTO msg_fts(msg_fts) VALUES('rebuild'); "
    "CREATE TRIGGER msg_fts_ai AFTER INSERT ON messages BEGIN INSERT INTO msg_fts(rowid, "
    "from_name, from_addr, subject, snippet, body_text, to_addrs, cc) VALUES (new.id, "
    "new.from_name, new.from_addr, new.subject, new.snippet, new.body_text, new.to_addrs, "
    "new.cc); END; "
    "INSERT INTO settings (key, value) VALUES ('fts_ready', '1'), ('fts_cursor', '10');";

// Reads column 0 as text. A failed query is recorded as a test failure and gives an empty list, so
// a check for emptiness can't hide an error.
std::vector<std::string> strings(sql::Connection& c, const std::string& q) {
  auto r = c.query_map(q, {}, [](const sql::Row& row) { return row.get<std::string>(0); });
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : std::vector<std::string>{};
}

// Keeps the order of the results, so callers check the ranking as well as the matches. The caller
// states `ready` itself; it is not read from the settings here.
std::vector<std::int64_t> search_ids(sql::Connection& c, std::string_view q, bool ready) {
  auto r = search_messages(c, q, std::nullopt, ready);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  std::vector<std::int64_t> out;
  if (r.ok())
    for (const auto& m : *r) out.push_back(m.id);
  return out;
}

// Three starts on one directory: the first makes the store and puts the old index in, the second
// must migrate it, the third must leave it alone.
TEST(FtsMigration, PositionalIndexIsRebuiltWithoutPositions) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  const auto data = dir.path() / "data";
  {
    auto db = setup_store(data);
    ASSERT_TRUE(db.ok());
    // Declared after the store, so the end of the block releases the lock before the store handle,
    // and both before the next start on the same directory.
    auto g = (*db)->lock();
    ASSERT_TRUE(g.ok());
    // Rows 10 and 11 hold both "price" and "list" in different case, and their dates 5 and 6 give
    // the order 11, 10. Row 12 is the newest, so a wrong match on it would come first.
    ASSERT_TRUE(
        g->conn()
            .execute_batch("INSERT INTO accounts (name, email) VALUES ('A', 'a@x.test'); "
                           "INSERT INTO messages (id, account_id, folder, uid, from_addr, "
                           "subject, body_text, date_ts) VALUES (10, 1, 'INBOX', 1, 'b@x.test', "
                           "'Price list 2024', 'tiles', 5), (11, 1, 'INBOX', 2, 'b@x.test', "
                           "'Re: price LIST', 'Größe', 6), (12, 1, 'INBOX', 3, 'b@x.test', "
                           "'other', 'nothing', 7);")
            .ok());
    auto old = g->conn().execute_batch(kPositionalIndex);
    ASSERT_TRUE(old.ok()) << old.error().text;
  }
  {
    auto db = setup_store(data);
    ASSERT_TRUE(db.ok());
    auto g = (*db)->lock();
    ASSERT_TRUE(g.ok());
    auto& c = g->conn();
    const auto sql = strings(c, "SELECT sql FROM sqlite_master WHERE name = 'msg_fts'");
    ASSERT_EQ(sql.size(), 1u);
    // The old definition names no detail option, so finding this text shows that the table was
    // created anew.
    EXPECT_NE(sql[0].find("detail='none'"), std::string::npos) << sql[0];
    // The backfill starts again from the top, with no trigger of the old index left.
    EXPECT_TRUE(strings(c, "SELECT key FROM settings WHERE key LIKE 'fts%'").empty());
    EXPECT_TRUE(strings(c,
                        "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                        "'msg_fts%'")
                    .empty());
    // In FTS5's data table ids 1 and 10 are bookkeeping records and index content has larger ids,
    // so a count of 0 means that nothing is indexed yet.
    EXPECT_EQ(strings(c, "SELECT CAST(COUNT(*) AS TEXT) FROM msg_fts_data WHERE id > 10"),
              (std::vector<std::string>{"0"}));
    // Meanwhile the patterns answer.
    EXPECT_EQ(search_ids(c, "price list", false), (std::vector<std::int64_t>{11, 10}));
    test::build_search_index(c);
    EXPECT_EQ(search_ids(c, "price list", true), (std::vector<std::int64_t>{11, 10}));
    // Row 11 holds "Größe": Ö has to fold to ö, while ß is the same on both sides.
    EXPECT_EQ(search_ids(c, "GRÖßE", true), (std::vector<std::int64_t>{11}));
  }
  // A store already migrated keeps its index and its progress.
  auto again = setup_store(data);
  ASSERT_TRUE(again.ok());
  auto g = (*again)->lock();
  ASSERT_TRUE(g.ok());
  // The second start cleared this key; the third has to keep it, or each start would throw the
  // finished index away.
  EXPECT_EQ(strings(g->conn(), "SELECT value FROM settings WHERE key = 'fts_ready'"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(search_ids(g->conn(), "price", true), (std::vector<std::int64_t>{11, 10}));
}

// A store with the trigram index alone gets the word index beside it, both built again by
// the backfill.
TEST(FtsMigration, WordIndexIsAddedAndBuilt) {
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  const auto data = dir.path() / "data";
  {
    auto db = setup_store(data);
    ASSERT_TRUE(db.ok());
    auto g = (*db)->lock();
    ASSERT_TRUE(g.ok());
    auto& c = g->conn();
    ASSERT_TRUE(c.execute_batch("INSERT INTO accounts (name, email) VALUES ('A', 'a@x.test'); "
                                "INSERT INTO messages (id, account_id, folder, uid, from_addr, "
                                "subject, body_text, date_ts) VALUES (10, 1, 'INBOX', 1, "
                                "'b@x.test', 'Straßenbahn', 'tiles', 5), (11, 1, 'INBOX', 2, "
                                "'b@x.test', 'other', 'nothing', 6);")
                    .ok());
    // A complete build comes first, so the empty settings after the next start show a reset and
    // not a build that never ran.
    test::build_search_index(c);
    // Leaves the filled trigram table in place and takes away the word index. These trigger drops
    // have no IF EXISTS, so the batch fails unless the build left all three in place.
    auto old = c.execute_batch(
        "DROP TABLE msg_word_terms; DROP TABLE msg_words; DROP TRIGGER msg_fts_ai; DROP "
        "TRIGGER msg_fts_ad; DROP TRIGGER msg_fts_au; CREATE TRIGGER msg_fts_ai AFTER INSERT ON "
        "messages BEGIN INSERT INTO msg_fts(rowid, subject) VALUES (new.id, new.subject); END;");
    ASSERT_TRUE(old.ok()) << old.error().text;
  }
  auto db = setup_store(data);
  ASSERT_TRUE(db.ok());
  auto g = (*db)->lock();
  ASSERT_TRUE(g.ok());
  auto& c = g->conn();
  // '_' sorts before 's', so msg_word_terms comes ahead of msg_words.
  EXPECT_EQ(strings(c,
                    "SELECT name FROM sqlite_master WHERE name IN ('msg_words', "
                    "'msg_word_terms') ORDER BY name"),
            (std::vector<std::string>{"msg_word_terms", "msg_words"}));
  EXPECT_TRUE(strings(c, "SELECT key FROM settings WHERE key LIKE 'fts%'").empty());
  EXPECT_TRUE(strings(c,
                      "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                      "'msg_fts%'")
                  .empty());
  // Row 10 holds "Straßenbahn", and the pattern path doesn't treat SS as ß.
  EXPECT_EQ(search_ids(c, "STRASSENBAHN", false), (std::vector<std::int64_t>{}));
  test::build_search_index(c);
  EXPECT_EQ(search_ids(c, "straßen", true), (std::vector<std::int64_t>{10}));
  // A match inside the word, not at its start, and in the other case.
  EXPECT_EQ(search_ids(c, "ENBAHN", true), (std::vector<std::int64_t>{10}));
  // Rows written after the build reach both indexes.
  ASSERT_TRUE(c.execute("UPDATE messages SET subject = 'Straßenbahnen' WHERE id = 11").ok());
  // Row 10 ends in "bahn", so "bahnen" can come only from the new subject of row 11, with no
  // second build in between.
  EXPECT_EQ(search_ids(c, "bahnen", true), (std::vector<std::int64_t>{11}));
}

}  // namespace
}  // namespace qd
