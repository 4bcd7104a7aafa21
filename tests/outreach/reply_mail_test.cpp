// The reply and bounce maps kept with a connection equal those read from every message (by a
// fresh connection, which has kept nothing yet), after each kind of change to the messages,
// by this connection or another one, inside and after a rolled-back transaction, and past the
// point where every row is read again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "outreach/reply_mail.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

// Sorted by key, so that a difference reads as one.
std::string text_of(const MailCorrespondence& m) {
  // Each entry becomes one line with its map, key, id and date, so an entry filed under a wrong
  // key shows as one missing and one extra line.
  std::vector<std::string> lines;
  for (const auto& [who, list] : m.inbox_by_address)
    for (const auto& e : list)
      lines.push_back("from " + who + " #" + std::to_string(e.id) + " " + std::to_string(e.date) +
                      " " + e.subject);
  for (const auto& [domain, list] : m.inbox_by_domain)
    for (const auto& e : list)
      lines.push_back("domain " + domain + " #" + std::to_string(e.id) + " " +
                      std::to_string(e.date) + " " + e.subject);
  for (const auto& [domain, list] : m.sent_by_domain)
    for (const auto& e : list)
      lines.push_back("sent " + domain + " #" + std::to_string(e.id) + " " +
                      std::to_string(e.date));
  // Sorting also hides the order of entries inside a list, which is why expect_equal compares the
  // maps themselves as well.
  std::stable_sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Unlike the mail text, this one is not sorted: the same reports in another order count as a
// difference.
std::string text_of(const std::vector<BounceReport>& reports) {
  std::string out;
  for (const auto& r : reports) out += std::to_string(r.date) + " " + r.text + "\n";
  return out;
}

struct Maps {
  std::shared_ptr<const MailCorrespondence> mail;
  std::vector<BounceReport> bounces;
};

using Statements = std::vector<std::pair<std::string, sql::Params>>;

// Every row read afresh: a new connection to the store file, which first makes the
// statements of a transaction still open elsewhere (rolled back after the read).
Maps read_afresh(const MailStore& store, const Statements& open_transaction = {}) {
  auto c = sql::Connection::open((store.dir() / "data" / "durideda.db").string());
  EXPECT_TRUE(c.ok());
  if (!c.ok()) return {};
  if (!open_transaction.empty()) {
    // The replayed writes need SQLite's single write lock, so the caller must have ended its own
    // transaction first. in_transaction does so before it calls here.
    EXPECT_TRUE((*c)->execute_batch("BEGIN").ok());
    for (const auto& [sql, params] : open_transaction) {
      EXPECT_TRUE((*c)->execute(sql, params).ok()) << sql;
    }
  }
  // Both maps are read before the ROLLBACK below, because the replayed rows exist only until then.
  Maps out{mail_correspondence(**c), bounce_reports(**c)};
  if (!open_transaction.empty()) {
    EXPECT_TRUE((*c)->execute_batch("ROLLBACK").ok());
  }
  return out;
}

// Calls the same two functions as read_afresh. The difference lies in the connection, which here
// has lived through the earlier changes and may answer from what it kept.
Maps kept_maps(sql::Connection& c) {
  return {mail_correspondence(c), bounce_reports(c)};
}

void expect_equal(const Maps& kept, const Maps& read) {
  EXPECT_EQ(text_of(*kept.mail), text_of(*read.mail));
  EXPECT_TRUE(*kept.mail == *read.mail);  // and in the same order within each list
  EXPECT_EQ(text_of(kept.bounces), text_of(read.bounces));
}

// Two spellings of one address, a sender without an at sign, an empty one, bounce senders and
// non-ASCII letters are mixed in, so that the maps are also built from awkward input.
const char* kSenders[] = {"ann@acme.test",
                          "Ann@ACME.test",
                          "bob@acme.test",
                          "cy@other.test",
                          "dee@gmail.com",
                          "no-at-sign",
                          "",
                          "MAILER-DAEMON@acme.test",
                          "postmaster@other.test",
                          "zoë@Müller.example"};
const char* kRecipients[] = {"Ann <ann@acme.test>, bob@acme.test", "cy@other.test",
                             "\"Dee\" <dee@gmail.com>, x@y.", "ZED@New.Test, z2@new.test", ""};
const char* kSubjects[] = {
    "Re: order 1", "order 2", "Out of office: order 1", "Undeliverable: ann@acme.test",
    "AW: Offer",   ""};

MailRow random_row(std::mt19937& rng) {
  MailRow m;
  const unsigned f = rng() % 5;
  m.folder = f < 3 ? "INBOX" : (f == 3 ? "SENT" : "Archive");
  m.from_addr = kSenders[rng() % std::size(kSenders)];
  m.to_addrs = kRecipients[rng() % std::size(kRecipients)];
  m.subject = kSubjects[rng() % std::size(kSubjects)];
  m.snippet = rng() % 2 ? "550 user unknown" : "mailbox full";
  if (rng() % 2) m.body_text = "The address bob@acme.test was not found.";
  // The cast comes before the subtraction because rng() is unsigned: a draw of 0 must give -300,
  // not wrap to a huge number. The highest draw, 49, gives 4600.
  m.date_ts = static_cast<std::int64_t>(rng() % 50) * 100 - 300;  // ties, some before 1970
  return m;
}

// The changes run in order on one store and add up, so each starts from the rows the earlier ones
// left. Before each change the kept maps are filled; afterwards they must match a fresh
// connection's reading twice.
TEST(KeptReplyMail, KeptEqualReadAfterEveryKindOfChange) {
  MailStore store;
  store.add_account();
  // The fixed seed makes each run draw the same rows. An added or removed draw in random_row
  // shifts the rows after it.
  std::mt19937 rng(23);
  for (int i = 0; i < 200; ++i) store.add(random_row(rng));
  // The ASSERT macros here leave the lambda, not the test, and they need it to return void.
  const auto other_writer = [&](const std::string& sql) {
    auto other = sql::Connection::open((store.dir() / "data" / "durideda.db").string());
    ASSERT_TRUE(other.ok());
    auto r = (*other)->execute(sql);
    ASSERT_TRUE(r.ok()) << r.error().text;
  };
  // Starts well above the 90001 used further down, since account, folder and uid must be unique
  // together for the upsert below.
  std::int64_t uid = 300'000;
  // Inside the transaction, the maps are what it sees.
  const auto in_transaction = [&](const Statements& statements, bool commit) {
    Maps seen;
    {
      // The lock and the transaction end with this block, before read_afresh writes through its
      // own connection.
      auto g = store.lock();
      ASSERT_TRUE(g->execute_batch("BEGIN").ok());
      for (const auto& [sql, params] : statements) {
        ASSERT_TRUE(g->execute(sql, params).ok()) << sql;
      }
      seen = kept_maps(g.conn());
      ASSERT_TRUE(g->execute_batch(commit ? "COMMIT" : "ROLLBACK").ok());
    }
    // After a commit the file already holds the rows. After a rollback the fresh connection has to
    // replay the statements, and its rows must get the same ids, because the texts print them.
    expect_equal(seen, read_afresh(store, commit ? Statements{} : statements));
  };
  const auto insert_many = [&](int n, bool commit) {
    Statements inserts;
    // The rows are drawn once and stored as statements, so that a replay inserts the very same
    // values.
    for (int i = 0; i < n; ++i) {
      const MailRow m = random_row(rng);
      inserts.push_back(
          {"INSERT INTO messages (account_id, folder, uid, from_addr, to_addrs, "
           "subject, date_ts) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6)",
           {m.folder, ++uid, m.from_addr, m.to_addrs, m.subject, m.date_ts}});
    }
    in_transaction(inserts, commit);
  };
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"first read", [] {}},
      {"nothing changed", [] {}},
      {"new mail",
       [&] {
         for (int i = 0; i < 5; ++i) store.add(random_row(rng));
       }},
      {"moved out of INBOX",
       [&] { store.exec("UPDATE messages SET folder='Archive' WHERE id % 7 = 0"); }},
      {"moved into SENT",
       [&] { store.exec("UPDATE messages SET folder='SENT' WHERE id % 5 = 1"); }},
      {"moved into INBOX",
       [&] {
         store.exec("UPDATE messages SET folder='INBOX' WHERE folder<>'INBOX' AND id % 2 = 0");
       }},
      {"new sender",
       [&] { store.exec("UPDATE messages SET from_addr='cy@other.test' WHERE id % 6 = 2"); }},
      {"subject becomes an automatic answer",
       [&] { store.exec("UPDATE messages SET subject='Automatic reply: away' WHERE id % 8 = 3"); }},
      {"recipients rewritten",
       [&] { store.exec("UPDATE messages SET to_addrs='Bob <bob@acme.test>' WHERE id % 4 = 2"); }},
      {"redated",
       [&] { store.exec("UPDATE messages SET date_ts = date_ts + 50 WHERE id % 6 = 0"); }},
      {"date removed", [&] { store.exec("UPDATE messages SET date_ts = NULL WHERE id % 9 = 0"); }},
      {"a report's body read",
       [&] {
         store.exec(
             "UPDATE messages SET body_text = 'no such user: ann@acme.test' WHERE "
             "from_addr LIKE 'mailer-daemon%'");
       }},
      {"flags only", [&] { store.exec("UPDATE messages SET seen=1, flagged=1 WHERE id % 2 = 0"); }},
      {"flags through sync's upsert",
       [&] {
         // Each selected row already exists, so every insert meets the conflict and only seen is
         // written. The subject 'other' and the date 1 do not reach the table.
         store.exec(
             "INSERT INTO messages (account_id, folder, uid, subject, from_addr, date_ts) "
             "SELECT account_id, folder, uid, 'other', 'other@x.test', 1 FROM messages "
             "WHERE id % 3 = 0 ON CONFLICT(account_id, folder, uid) DO UPDATE SET seen=0");
       }},
      {"id changed", [&] { store.exec("UPDATE messages SET id = id + 100000 WHERE id % 10 = 3"); }},
      {"deleted", [&] { store.exec("DELETE FROM messages WHERE id % 4 = 0"); }},
      {"another connection's insert",
       [&] {
         other_writer(
             "INSERT INTO messages (account_id, folder, uid, from_addr, subject, date_ts) VALUES "
             "(1, 'INBOX', 90001, 'cy@other.test', 'Re: order 2', 9000)");
       }},
      {"another connection's move",
       [&] { other_writer("UPDATE messages SET folder='SENT' WHERE id % 11 = 1"); }},
      {"rolled-back insert", [&] { insert_many(3, false); }},
      {"rolled-back delete",
       [&] {
         in_transaction({{"DELETE FROM messages WHERE id % 3 = 1", {}}}, false);
       }},
      {"many inserts at once", [&] { insert_many(6000, true); }},
      {"a few after many", [&] { insert_many(2, true); }},
      {"everything deleted", [&] { store.exec("DELETE FROM messages"); }},
      {"mail again",
       [&] {
         for (int i = 0; i < 20; ++i) store.add(random_row(rng));
       }},
  };
  for (const auto& ch : changes) {
    SCOPED_TRACE(ch.what);
    auto g = store.lock();
    // A value handed out before the change stays as it was.
    const auto held = mail_correspondence(g.conn());
    const std::string held_text = text_of(*held);
    // The lock must be free by now, because in_transaction takes it again when a change runs.
    g.unlock();
    ch.apply();
    const Maps read = read_afresh(store);
    auto g2 = store.lock();
    expect_equal(kept_maps(g2.conn()), read);
    expect_equal(kept_maps(g2.conn()), read);  // and again, from what was kept
    // The text was copied before the change, so an update made in place in the shared map would
    // show here.
    EXPECT_EQ(text_of(*held), held_text);
  }
}

}  // namespace
}  // namespace qd
