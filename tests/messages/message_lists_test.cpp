/*
 * Checks the message lists, documents, counters and spam feedback against a real SQL store that is
 * filled afresh for each test. The ListsTest fixture holds two accounts and five messages, one of
 * them snoozed, and its tests compare the ids that come back with the order the dates call for. A
 * separate randomised test holds list_messages to one plain SQL statement on untidy data. Rows go
 * in through the store before its lock is taken, or after it is released, and the queries then run
 * on the locked connection.
 */
#include "messages/message_lists.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lib/clock.hpp"
#include "messages/account_counts.hpp"
#include "messages/spam_feedback.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

// A failed result is recorded as a test failure and answered as an empty list, so a query error
// cannot pass where an empty list is expected.
std::vector<std::int64_t> ids_of(const Result<std::vector<MessageDto>>& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  std::vector<std::int64_t> out;
  if (r.ok())
    for (const auto& m : *r) out.push_back(m.id);
  return out;
}

class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a1 = store.add_account("one@example.com");
    a2 = store.add_account("two@example.com");
    // Inbox of both accounts, one snoozed, one with an attachment in another folder.
    m1 = store.add({.account_id = a1, .uid = 1, .date_ts = 100});
    m2 = store.add({.account_id = a2, .uid = 1, .date_ts = 300});
    m3 = store.add({.account_id = a1, .uid = 2, .date_ts = 200, .has_attach = true});
    m4 = store.add(
        {.account_id = a1, .folder = "SENT", .uid = 3, .date_ts = 50, .has_attach = true});
    m5 = store.add({.account_id = a1, .folder = "SPAM", .uid = 4});
    // The snooze is tied to account, folder and uid rather than to the message id, so uid 2 of a1
    // hides m3. The time lies decades ahead, which keeps m3 snoozed whenever the test runs.
    store.exec("INSERT INTO snoozed (account_id, folder, uid, until_ts) VALUES (?1,'INBOX',2,?2)",
               {a1, 4'000'000'000LL});
  }
  MailStore store;
  std::int64_t a1 = 0, a2 = 0, m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0;
};

TEST_F(ListsTest, FolderListing) {
  auto g = store.lock();
  using V = std::vector<std::int64_t>;
  // m3 is dated 200 and would stand between m2 (300) and m1 (100) if it were not snoozed.
  EXPECT_EQ(ids_of(list_messages(g.conn(), std::nullopt, "INBOX", std::nullopt)), (V{m2, m1}));
  EXPECT_EQ(ids_of(list_messages(g.conn(), a1, "INBOX", std::nullopt)), (V{m1}));
  EXPECT_EQ(ids_of(list_messages(g.conn(), std::nullopt, "INBOX", 1)), (V{m2}));
  // A negative limit means no limit, as in SQLite, while 0 below means no rows at all.
  EXPECT_EQ(ids_of(list_messages(g.conn(), std::nullopt, "INBOX", -1)), (V{m2, m1}));
  EXPECT_EQ(ids_of(list_messages(g.conn(), std::nullopt, "INBOX", 0)), V{});
  // Folder names are matched by exact case.
  EXPECT_EQ(ids_of(list_messages(g.conn(), std::nullopt, "inbox", std::nullopt)), V{});
  // Snoozed and other folders count for documents.
  EXPECT_EQ(ids_of(documents(g.conn(), std::nullopt)), (V{m3, m4}));
  // The limit keeps the newest: m3 is dated 200, m4 only 50.
  EXPECT_EQ(ids_of(documents(g.conn(), 1)), (V{m3}));
}

// The dates run 300, 250, 150, 100, 0 and switch account at each step. Joining the accounts' lists
// end to end would give m7, m1, m2, m6, m8 instead, so the right answer needs a true merge by
// date.
TEST_F(ListsTest, EveryAccountsListInterleavesByDate) {
  const auto m6 = store.add({.account_id = a2, .uid = 2, .date_ts = 150});
  const auto m7 = store.add({.account_id = a1, .uid = 7, .date_ts = 250});
  const auto m8 = store.add({.account_id = a2, .uid = 3, .date_ts = 0});
  auto g = store.lock();
  using V = std::vector<std::int64_t>;
  EXPECT_EQ(ids_of(list_messages(g.conn(), std::nullopt, "INBOX", std::nullopt)),
            (V{m2, m7, m6, m1, m8}));
  // The limit applies to the merged list, not to each account's share of it.
  EXPECT_EQ(ids_of(list_messages(g.conn(), std::nullopt, "INBOX", 3)), (V{m2, m7, m6}));
  EXPECT_EQ(ids_of(list_messages(g.conn(), a2, "INBOX", 2)), (V{m2, m6}));
}

// Without bodies: the rows the list answers with them, each body null, on the merged read of
// every account and on one account's read.
TEST_F(ListsTest, RowsWithoutBodiesAreTheSameRowsWithNullBodies) {
  // Dated 400 to be the newest inbox row, which the read with limit 1 at the end of the test
  // relies on.
  const auto rich = store.add({.account_id = a2, .uid = 9, .body_text = "plain", .date_ts = 400});
  store.exec("UPDATE messages SET body_html = '<p>rich</p>' WHERE id = ?1", {rich});
  auto g = store.lock();
  const std::pair<std::optional<std::int64_t>, std::string> lists[] = {
      {std::nullopt, "INBOX"}, {a1, "INBOX"}, {a2, "INBOX"}, {std::nullopt, "SENT"}};
  for (const auto& [account, folder] : lists) {
    SCOPED_TRACE(folder + " account " + (account ? std::to_string(*account) : "all"));
    auto full = list_messages(g.conn(), account, folder, std::nullopt);
    auto bare = list_messages(g.conn(), account, folder, std::nullopt, false);
    ASSERT_TRUE(full.ok() && bare.ok());
    // Two empty lists would compare equal and prove nothing, so each list needs at least one row.
    ASSERT_FALSE(full->empty());
    // Once the bodies are cleared from the full rows, the serialized text must match, which covers
    // the remaining fields and the order of the rows in one comparison.
    for (auto& m : *full) {
      m.body_text.reset();
      m.body_html.reset();
    }
    EXPECT_EQ(serialize_message_list(*bare).dump(), serialize_message_list(*full).dump());
  }
  auto full = list_messages(g.conn(), std::nullopt, "INBOX", 1);
  ASSERT_TRUE(full.ok() && full->size() == 1u);
  // Shows that the full read does carry the HTML body; otherwise the comparison above would also
  // hold if neither read returned bodies.
  EXPECT_EQ((*full)[0].body_html, "<p>rich</p>");
}

// The merged read of every account against the plain statement, on stores with equal dates,
// dates before 1970, missing dates, snoozed rows and messages whose account row is gone.
TEST(ListMessages, EveryAccountsListIsThePlainStatements) {
  // The reference for both reads: a null ?2 takes in every account, and ?3 is the limit. It names
  // no second sort key, so the comparison also covers the order in which equal dates come back.
  const std::string plain = std::string(
      "SELECT id FROM messages WHERE folder = ?1 AND (?2 IS NULL OR account_id = ?2) "
      "AND NOT EXISTS (SELECT 1 FROM snoozed s WHERE s.account_id = "
      "messages.account_id AND s.folder = messages.folder AND s.uid = messages.uid) "
      "ORDER BY date_ts DESC LIMIT ?3");
  // Fixed seeds make the generator give the same numbers on each run, so a failing seed can be run
  // again.
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    MailStore store;
    store.add_account("one@example.com");
    store.add_account("two@example.com");
    std::mt19937 rng(seed);
    // Repeated values make equal dates common: 7 is drawn three times in eight, 0 twice in eight.
    const std::int64_t dates[] = {-86'400, -1, 0, 0, 7, 7, 7, 1'700'000'000};
    const char* folders[] = {"INBOX", "INBOX", "SENT"};
    // The account ids drawn are 1, 2, 3, 5 and 9, for example 1 + 2 * 4 = 9, but just two accounts
    // exist. With foreign keys enforced, the rows for the others would be refused.
    store.exec("PRAGMA foreign_keys = OFF");
    for (int i = 0; i < 120; ++i)
      store.add({.account_id = 1 + static_cast<std::int64_t>(rng() % 3) * (rng() % 2 ? 1 : 4),
                 .folder = folders[rng() % 3],
                 .date_ts = dates[rng() % std::size(dates)]});
    store.exec("PRAGMA foreign_keys = ON");
    // SQLite counts NULL as smaller than any value, so these rows come last in a descending order.
    store.exec("UPDATE messages SET date_ts = NULL WHERE id % 5 = 0");
    store.exec(
        "INSERT INTO snoozed (account_id, folder, uid, until_ts) SELECT account_id, folder, uid, "
        "4000000000 FROM messages WHERE id % 11 = 0");
    auto g = store.lock();
    // No message is stored under SPAM, so that folder covers the empty list.
    for (const char* folder : {"INBOX", "SENT", "SPAM"})
      for (std::optional<std::int64_t> limit :
           {std::optional<std::int64_t>{}, {0}, {1}, {9}, {40}, {-1}}) {
        SCOPED_TRACE(std::string(folder) + " limit " + (limit ? std::to_string(*limit) : "none") +
                     " seed " + std::to_string(seed));
        // A list asked for without a limit is compared with a limit of 200, which the 120 messages
        // stored here cannot reach.
        auto want = g->query_map(plain, {folder, std::nullopt, limit.value_or(200)},
                                 [](const sql::Row& r) { return r.get<std::int64_t>(0); });
        ASSERT_TRUE(want.ok());
        EXPECT_EQ(ids_of(list_messages(g.conn(), std::nullopt, folder, limit)), *want);
        // One account's list orders by the stored date too, not by the date it answers.
        auto want_one = g->query_map(plain, {folder, 1, limit.value_or(200)},
                                     [](const sql::Row& r) { return r.get<std::int64_t>(0); });
        ASSERT_TRUE(want_one.ok());
        EXPECT_EQ(ids_of(list_messages(g.conn(), 1, folder, limit)), *want_one);
      }
  }
}

TEST_F(ListsTest, Counters) {
  auto g = store.lock();
  EXPECT_EQ(*count_inbox_unread(g.conn()), 2);  // the snoozed one is left out
  EXPECT_EQ(spam_local_count(g.conn()), 1);
  auto stats = account_stats(g.conn());
  ASSERT_TRUE(stats.ok());
  ASSERT_EQ(stats->size(), 2u);
  const AccountStat& s = (*stats)[0];
  EXPECT_EQ(s.account_id, a1);
  // m1 and m3 both count: a snoozed message stays in the total and is left out of the unread
  // number alone.
  EXPECT_EQ(s.inbox_total, 2);
  EXPECT_EQ(s.unread, 1);  // the snoozed one is left out here too
  EXPECT_EQ(s.sent_total, 1);
  EXPECT_EQ(s.received_7d, 0);
  // 59 is the length of the expected text, so the comparison stops just before the next field. The
  // number has to change along with the text.
  EXPECT_EQ(account_stats_json(*stats).dump().substr(0, 59),
            R"([{"account_id":1,"inbox_total":2,"unread":1,"sent_total":1,)");
  // The lock is released before the store adds a row and taken again for the second read.
  g.unlock();
  // One minute old, so well within the last seven days. It belongs to a2, whose entry is the
  // second one.
  store.add({.account_id = a2, .uid = 9, .date_ts = unix_now() - 60});
  auto g2 = store.lock();
  EXPECT_EQ((*account_stats(g2.conn()))[1].received_7d, 1);
}

// Renaming the table makes both queries fail. spam_local_count answers a plain number and turns
// the failure into 0, while count_inbox_unread passes the error on.
TEST_F(ListsTest, SpamLocalCountIsZeroWhenTheCountFails) {
  store.exec("ALTER TABLE messages RENAME TO messages_gone");
  auto g = store.lock();
  EXPECT_EQ(spam_local_count(g.conn()), 0);
  EXPECT_FALSE(count_inbox_unread(g.conn()).ok());
}

TEST_F(ListsTest, SpamFeedbackRowsAreNeverMerged) {
  store.exec("DROP TABLE spam_feedback");  // re-created on demand
  auto g = store.lock();
  SpamFeedback f{a1, "INBOX", 7, std::nullopt, "x@spam.example", "Win", "spam"};
  ASSERT_TRUE(record_spam_feedback(g.conn(), f).ok());
  // The same feedback recorded again becomes a second row rather than updating the first.
  ASSERT_TRUE(record_spam_feedback(g.conn(), f).ok());
  EXPECT_EQ(*spam_feedback_count(g.conn()), 2);
  auto nulls = g->query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM spam_feedback WHERE message_id IS NULL AND verdict='spam'");
  EXPECT_EQ(*nulls, 2);
}

}  // namespace
}  // namespace qd
