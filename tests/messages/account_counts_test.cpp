// The accounts' counts, read through the partial unread index, through every change mail goes
// through: each equals the count of the plain statement, and every reader of an account's
// unread or sent count (the account list's, Settings' figures, the total) says the same.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "messages/account_counts.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

// The count as the statement gave it before it named an index.
std::map<std::int64_t, std::int64_t> plain_counts(sql::Connection& c) {
  std::map<std::int64_t, std::int64_t> out;
  auto rows = c.query_map(
      "SELECT a.id, (SELECT COUNT(*) FROM messages m WHERE m.account_id = a.id AND m.folder = "
      "'INBOX' AND m.seen = 0 AND NOT EXISTS (SELECT 1 FROM snoozed s WHERE s.account_id = "
      "m.account_id AND s.folder = m.folder AND s.uid = m.uid)) FROM accounts a ORDER BY a.id",
      {}, [](const sql::Row& r) -> Result<std::pair<std::int64_t, std::int64_t>> {
        QD_TRY_ASSIGN(auto id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(auto n, r.get<std::int64_t>(1));
        return std::pair{id, n};
      });
  EXPECT_TRUE(rows.ok());
  if (rows.ok())
    for (auto [id, n] : *rows) out[id] = n;
  return out;
}

struct Counted {
  std::map<std::int64_t, std::int64_t> unread;
  std::map<std::int64_t, std::int64_t> sent;
};

// The counts, each checked against the other readers of the same counts.
Counted listed_counts(sql::Connection& c) {
  Counted out;
  auto list = account_counts(c);
  EXPECT_TRUE(list.ok()) << (list.ok() ? "" : list.error().text);
  if (!list.ok()) return out;
  std::int64_t total = 0;
  for (const auto& a : *list) {
    out.unread[a.account_id] = a.unread;
    out.sent[a.account_id] = a.sent;
    total += a.unread;
    EXPECT_EQ(unread_of(*list, a.account_id), a.unread);
  }
  auto stats = account_stats(c);
  EXPECT_TRUE(stats.ok()) << (stats.ok() ? "" : stats.error().text);
  if (stats.ok()) {
    EXPECT_EQ(stats->size(), list->size());
    for (const auto& s : *stats) {
      EXPECT_EQ(s.unread, out.unread[s.account_id]) << "account_stats, account " << s.account_id;
      EXPECT_EQ(s.sent_total, out.sent[s.account_id]) << "account_stats, account " << s.account_id;
    }
  }
  auto all = count_inbox_unread(c);
  EXPECT_TRUE(all.ok());
  if (all.ok()) {
    EXPECT_EQ(*all, total) << "count_inbox_unread";
  }
  return out;
}

TEST(AccountCounts, FollowEveryChangeAsThePlainStatementDoes) {
  MailStore store;
  const auto first = store.add_account();
  const auto second = store.add_account("me@work.example");
  for (int i = 0; i < 40; ++i)
    store.add({.account_id = i % 3 ? first : second,
               .folder = i % 5 ? "INBOX" : "Archive",
               .body_text = std::string(200, 'x'),
               .date_ts = 1700000000 + i,
               .seen = i % 4 == 0});
  for (int i = 0; i < 3; ++i) store.add({.account_id = first, .folder = "SENT", .seen = true});

  struct Step {
    const char* what;
    std::function<void()> change;
    std::map<std::int64_t, std::int64_t> expected;
    std::map<std::int64_t, std::int64_t> sent = {};  // empty: as stored
  };
  const std::vector<Step> steps = {
      {"as stored", [] {}, {{first, 16}, {second, 8}}},
      {"new unread mail",
       [&] { store.add({.account_id = second, .date_ts = 1700000100}); },
       {{first, 16}, {second, 9}}},
      {"mail read",
       [&] { store.exec("UPDATE messages SET seen = 1 WHERE id IN (2, 3)"); },
       {{first, 14}, {second, 9}}},
      {"mail marked unread again",
       [&] { store.exec("UPDATE messages SET seen = 0 WHERE id = 2"); },
       {{first, 15}, {second, 9}}},
      {"mail snoozed",
       [&] {
         store.exec(
             "INSERT INTO snoozed (account_id, folder, uid, until_ts) SELECT account_id, folder, "
             "uid, 4102444800 FROM messages WHERE id IN (2, 4)");
       },
       {{first, 14}, {second, 8}}},
      {"a snooze ended",
       [&] {
         store.exec("DELETE FROM snoozed WHERE uid = (SELECT uid FROM messages WHERE id = 4)");
       },
       {{first, 14}, {second, 9}}},
      {"mail moved out of the inbox",
       [&] { store.exec("UPDATE messages SET folder = 'Archive' WHERE id IN (7, 8)"); },
       {{first, 13}, {second, 8}}},
      {"unread mail moved into the inbox",
       [&] { store.exec("UPDATE messages SET folder = 'INBOX', seen = 0 WHERE id = 11"); },
       {{first, 14}, {second, 8}}},
      {"mail deleted",
       [&] { store.exec("DELETE FROM messages WHERE id = 10"); },
       {{first, 14}, {second, 7}}},
      {"a message sent",
       [&] { store.add({.account_id = second, .folder = "SENT", .seen = true}); },
       {{first, 14}, {second, 7}},
       {{first, 3}, {second, 1}}},
      {"an unread message sent to oneself lands in SENT and INBOX",
       [&] {
         store.add({.account_id = second, .folder = "SENT", .uid = 900, .seen = true});
         store.add({.account_id = second, .uid = 900});
       },
       {{first, 14}, {second, 8}},
       {{first, 3}, {second, 2}}},
      {"an account without mail",
       [&] { store.add_account("emptyexample.com"); },
       {{first, 14}, {second, 8}, {first + 2, 0}},
       {{first, 3}, {second, 2}, {first + 2, 0}}},
      {"mail of a removed account",
       [&] { store.exec("DELETE FROM accounts WHERE id = ?1", {first + 2}); },
       {{first, 14}, {second, 8}},
       {{first, 3}, {second, 2}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    auto g = store.lock();
    const auto listed = listed_counts(g.conn());
    EXPECT_EQ(listed.unread, plain_counts(g.conn()));
    EXPECT_EQ(listed.unread, s.expected);
    // Until the first step that sends, the three sent messages of the first account.
    const std::map<std::int64_t, std::int64_t> as_stored{{first, 3}, {second, 0}};
    EXPECT_EQ(listed.sent, s.sent.empty() ? as_stored : s.sent);
  }
}

// The count walks the partial unread index, not the wider one that sends it to every row.
TEST(AccountCounts, WalkTheUnreadIndex) {
  MailStore store;
  store.add_account();
  auto g = store.lock();
  std::vector<std::string> plan;
  auto r = g->query_map(
      "EXPLAIN QUERY PLAN SELECT (SELECT COUNT(*) FROM messages m INDEXED BY "
      "idx_msg_inbox_unseen WHERE m.account_id = a.id AND m.folder = 'INBOX' AND m.seen = 0 AND "
      "NOT EXISTS (SELECT 1 FROM snoozed s WHERE s.account_id = m.account_id AND s.folder = "
      "m.folder AND s.uid = m.uid)) FROM accounts a",
      {}, [](const sql::Row& row) { return row.get<std::string>(3); });
  ASSERT_TRUE(r.ok());
  bool covered = false;
  for (const auto& line : *r)
    if (line.find("SEARCH m USING") != std::string::npos)
      covered = line.find("idx_msg_inbox_unseen") != std::string::npos;
  EXPECT_TRUE(covered);
  // And the counts run that statement: a store without the index refuses them.
  ASSERT_TRUE(g->execute("DROP INDEX idx_msg_inbox_unseen").ok());
  EXPECT_FALSE(account_counts(g.conn()).ok());
  EXPECT_FALSE(count_inbox_unread(g.conn()).ok());
  EXPECT_FALSE(account_stats(g.conn()).ok());
}

}  // namespace
}  // namespace qd
