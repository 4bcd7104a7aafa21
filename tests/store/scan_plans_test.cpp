// The people, contact, triage, to-do and follow-up commands and the outreach pass's reply maps on
// a store whose bodies they must not read: every statement they run keeps to indexes, and the
// answers equal those of the statements as they ran before the scan indexes existed (equal dates
// included).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "outreach/reply_detection.hpp"
#include "people/people.hpp"
#include "support/mail_store.hpp"
#include "todos/followups.hpp"
#include "todos/todos.hpp"
#include "todos/triage.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

// The text of every statement run on the connection while it is alive.
class StatementLog {
 public:
  // SQLite keeps the raw this pointer as the callback's context, so the object must stay at one
  // address while it is registered. A connection has one trace callback at a time: a second log on
  // the same connection would replace the first.
  explicit StatementLog(sql::Connection& c) : db_(c.raw()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
  }
  // An empty mask and a null callback end the tracing; without this the connection would call into
  // a destroyed object.
  ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  // A copy would never be registered itself, yet its destructor would end the tracing of the
  // original.
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  const std::set<std::string>& statements() const { return statements_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    // Gives the SQL with its placeholders, not the bound values, so runs that differ only in their
    // parameters become one entry of the set.
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql) static_cast<StatementLog*>(self)->statements_.insert(sql);
    return 0;
  }
  sqlite3* db_;
  std::set<std::string> statements_;
};

// Plan lines that walk the messages table (or a non-covering index over it) from end to end.
std::vector<std::string> message_scans(sql::Connection& c, const std::string& statement) {
  // Straight through the C API: the statements' parameters stay unbound here.
  sqlite3_stmt* raw = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + statement;
  EXPECT_EQ(sqlite3_prepare_v2(c.raw(), explain.c_str(), -1, &raw, nullptr), SQLITE_OK)
      << sqlite3_errmsg(c.raw());
  // Finalizes the statement on every way out. After a failed prepare raw is null, the loop below
  // does not run and the result is empty, with the failure already recorded by the EXPECT above.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  std::vector<std::string> plan;
  while (st && sqlite3_step(st.get()) == SQLITE_ROW)
    plan.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 3)));
  std::vector<std::string> out;
  for (const std::string& line : plan) {
    for (const char* table : {"SCAN messages", "SCAN m", "SCAN n"}) {
      const std::string t = table;
      // The name must end the line or be followed by a space. For "SCAN m", the plan line "SCAN
      // messages" has 'e' at position 6 and does not match, while "SCAN m USING INDEX ..." does.
      // The size is tested before the character is read.
      const bool names_table =
          line.compare(0, t.size(), t) == 0 && (line.size() == t.size() || line[t.size()] == ' ');
      // A full walk of a covering index is let through, because it takes its columns from the
      // index and never opens the rows that hold the bodies.
      if (names_table && line.find("COVERING INDEX") == std::string::npos) out.push_back(line);
    }
  }
  return out;
}

// A store with bodies, many equal dates, answered, hidden and snoozed mail in two accounts.
void fill(MailStore& store) {
  // The messages below name accounts 1 and 2, so both must be added first.
  store.add_account();
  store.add_account("me@work.example");
  // A fixed seed gives one build the same senders, names and flags in every run; only the dates
  // move with the clock.
  std::mt19937 rng(7);
  const std::int64_t now = std::time(nullptr);
  for (int i = 1; i <= 600; ++i) {
    // Every fourth message is sent, which makes 150 sent and 450 received out of 600.
    const bool sent = i % 4 == 0;
    const std::string who =
        "p" + std::to_string(rng() % 40) + "@x" + std::to_string(rng() % 9) + ".example";
    const std::string name = rng() % 3 ? "Person " + std::to_string(rng() % 5) : "";
    // Dates from a handful of values, so that orders hinge on their tie rules.
    const std::int64_t date = now - 86400LL * (5 + rng() % 4);
    // Uids fall by 7 for each message and the random part adds at most 4, so they stay distinct
    // and run against the order of insertion. Message 1 gets 99993 to 99997, message 2 gets 99986
    // to 99990.
    store.add(
        {.account_id = 1 + static_cast<std::int64_t>(rng() % 2),
         .folder = sent ? "SENT" : "INBOX",
         .uid = 100000 - i * 7 + static_cast<std::int64_t>(rng() % 5),
         .from_name = sent ? "Me" : name,
         .from_addr = sent ? "me@example.com" : who,
         .to_addrs = sent ? name + " <" + who + ">, q" + std::to_string(rng() % 30) + "@y.example"
                          : "me@example.com",
         .body_text = std::string(300, 'b'),
         .date_ts = date,
         .seen = rng() % 3 == 0});
  }
  store.exec("UPDATE messages SET answered = 1 WHERE folder = 'INBOX' AND id % 3 = 1");
  // Only part of the answered mail gets a time of answer, so the fallback to date_ts is used as
  // well. An id with id % 6 = 1 is odd, so id % 4 is 1 or 3 and the answer lies 60 or 180 seconds
  // after the date.
  store.exec("UPDATE messages SET answered_at = date_ts + 60 * (id % 4) WHERE id % 6 = 1");
  store.exec(
      "INSERT INTO todo_hidden (account_id, folder, uid) SELECT account_id, folder, uid FROM "
      "messages WHERE folder = 'INBOX' AND id % 11 = 0");
  store.exec(
      "INSERT INTO snoozed (account_id, folder, uid, until_ts) SELECT account_id, folder, uid, "
      "strftime('%s','now') + 3600 FROM messages WHERE folder = 'INBOX' AND id % 13 = 0");
}

TEST(ScanPlans, EveryStatementKeepsToIndexes) {
  MailStore store;
  fill(store);
  auto g = store.lock();
  auto& c = g.conn();
  // Starts after fill, so only the statements of the commands below are collected.
  StatementLog log(c);
  ASSERT_TRUE(people(c, std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(people(c, "p1", 5).ok());
  ASSERT_TRUE(contacts(c, std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(contacts(c, "p2", std::nullopt).ok());
  ASSERT_TRUE(triage_todos(c).ok());
  ASSERT_TRUE(list_todos(c, std::nullopt).ok());
  ASSERT_TRUE(list_followups(c, std::nullopt, std::nullopt).ok());
  (void)load_correspondence_maps(c);  // the outreach pass's inbox and sent maps
  // Without a lower bound, a log that recorded nothing would let the loop below pass without
  // checking a plan.
  ASSERT_GE(log.statements().size(), 10u);
  // The log is still attached while the plans are read; inserting into a std::set leaves the
  // iterators of this loop valid.
  for (const std::string& s : log.statements()) {
    SCOPED_TRACE(s);
    EXPECT_EQ(message_scans(c, s), std::vector<std::string>{});
  }
}

template <class T>
std::vector<std::int64_t> ids_of(const Result<std::vector<T>>& r) {
  // EXPECT rather than ASSERT, because an ASSERT can return only from a void function. A failed
  // result is reported and then read as an empty list.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  std::vector<std::int64_t> out;
  if (r.ok())
    for (const auto& x : *r) out.push_back(x.id);
  return out;
}

std::vector<std::int64_t> ids_of(sql::Connection& c, const std::string& sql,
                                 const sql::Params& params) {
  auto r = c.query_map(sql, params, [](const sql::Row& row) { return row.get<std::int64_t>(0); });
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : std::vector<std::int64_t>{};
}

TEST(ScanPlans, AnswersMatchTheStatementsWithoutTheScanIndexes) {
  MailStore store;
  fill(store);
  auto g = store.lock();
  auto& c = g.conn();

  // All answers are taken while the indexes still exist; the DROP statements below must come after
  // them.
  const auto triage = ids_of(triage_todos(c));
  const auto todos = ids_of(list_todos(c, 40));
  const auto followups = ids_of(list_followups(c, 1, 30));
  // Besides the account's own address, fill can make at most 40 * 9 + 30 = 390 addresses, so a
  // limit of 1000 has room for all of them.
  const auto folks = people(c, std::nullopt, 1000);
  ASSERT_TRUE(folks.ok());
  // Keeps the comparisons from passing on lists that are empty or too short to contain ties.
  ASSERT_GT(todos.size(), 20u);
  ASSERT_GT(followups.size(), 5u);

  ASSERT_TRUE(c.execute("DROP INDEX idx_msg_people").ok());
  ASSERT_TRUE(c.execute("DROP INDEX idx_msg_todo").ok());
  // Sorting by date_ts alone leaves equal dates in the order the plan reads them, so this equality
  // covers the ties too. Answered and snoozed mail stays in triage; only hidden mail is left out.
  EXPECT_EQ(triage,
            ids_of(c,
                   "SELECT id FROM messages m WHERE folder='INBOX' AND seen=0 AND NOT EXISTS ( "
                   "SELECT 1 FROM todo_hidden h WHERE h.account_id=m.account_id AND "
                   "h.folder=m.folder AND h.uid=m.uid) ORDER BY date_ts DESC LIMIT 500",
                   {}));
  // The inner query decides which 40 messages make the cut, and the outer one sorts them again by
  // date.
  EXPECT_EQ(todos,
            ids_of(c,
                   "SELECT id FROM messages WHERE id IN (SELECT id FROM messages WHERE folder = "
                   "'INBOX' AND seen = 0 AND answered = 0 AND NOT EXISTS (SELECT 1 FROM snoozed "
                   "s WHERE s.account_id = messages.account_id AND s.folder = messages.folder "
                   "AND s.uid = messages.uid) AND NOT EXISTS (SELECT 1 FROM todo_hidden h WHERE "
                   "h.account_id = messages.account_id AND h.folder = messages.folder AND h.uid "
                   "= messages.uid) ORDER BY date_ts DESC LIMIT ?1) ORDER BY messages.date_ts "
                   "DESC",
                   {40}));
  // Bound to 86400 seconds for the one day asked for above, and to 30 rows. A message counts from
  // its answer, or from its date when no answer time is stored, must be younger than 15552000
  // seconds (180 days), and drops out once the same sender has written later.
  EXPECT_EQ(followups,
            ids_of(c,
                   "SELECT id FROM messages m WHERE m.folder='INBOX' AND m.answered=1 AND "
                   "m.from_addr IS NOT NULL AND m.from_addr<>'' AND COALESCE(m.answered_at, "
                   "m.date_ts) < (strftime('%s','now') - ?1) AND COALESCE(m.answered_at, "
                   "m.date_ts) > (strftime('%s','now') - 15552000) AND NOT EXISTS (SELECT 1 FROM "
                   "messages n WHERE n.account_id=m.account_id AND n.folder='INBOX' AND "
                   "n.from_addr=m.from_addr AND n.date_ts > m.date_ts) AND NOT EXISTS (SELECT 1 "
                   "FROM followups f WHERE f.account_id=m.account_id AND f.folder=m.folder AND "
                   "f.uid=m.uid AND (f.dismissed=1 OR f.snooze_until > strftime('%s','now'))) "
                   "ORDER BY COALESCE(m.answered_at, m.date_ts) DESC LIMIT ?2",
                   {86400, 30}));
  // Without its index, people reads the table in id order: the order its tally is defined by.
  const auto plain = people(c, std::nullopt, 1000);
  ASSERT_TRUE(plain.ok());
  // Must stop the test on a mismatch, since the loop reads both lists by position.
  ASSERT_EQ(folks->size(), plain->size());
  for (std::size_t i = 0; i < plain->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*folks)[i].email, (*plain)[i].email);
    EXPECT_EQ((*folks)[i].name, (*plain)[i].name);
    EXPECT_EQ((*folks)[i].count, (*plain)[i].count);
    EXPECT_EQ((*folks)[i].last_ts, (*plain)[i].last_ts);
  }
}

// The index hands rows over in address and uid order; names and ties still go by message order.
TEST(ScanPlans, PeopleTakeNamesAndTiesInMessageOrder) {
  MailStore store;
  store.add_account();
  // Uids fall from 50 to 5 as messages are added, and zed is added before amy. Reading by uid
  // would find "Amy Two" first, and reading by address would put amy ahead of zed.
  store.add({.uid = 50, .from_addr = "zed@x.com"});
  store.add({.uid = 40, .from_name = "Amy One", .from_addr = "amy@x.com"});
  store.add({.uid = 10, .from_name = "Amy Two", .from_addr = "amy@x.com"});
  store.add({.uid = 5, .from_name = "Zed", .from_addr = "zed@x.com"});
  store.add({.folder = "SENT",
             .uid = 1,
             .from_addr = "me@example.com",
             .to_addrs = "Cy <cy@x.com>, Bo <bo@x.com>"});
  auto g = store.lock();
  auto r = people(g.conn(), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& p : *r) got.emplace_back(p.name, p.email);
  // Zed and Amy have two messages each, and Zed was seen first; the name comes from the later row
  // because the first has none. Amy keeps the name of her earlier message. Cy and Bo, written to
  // once each, follow in the order of the To field.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Zed", "zed@x.com"}, {"Amy One", "amy@x.com"}, {"Cy", "cy@x.com"}, {"Bo", "bo@x.com"}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qd
