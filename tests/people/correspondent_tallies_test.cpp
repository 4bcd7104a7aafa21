// The correspondent tallies and contact texts kept in the store equal a count over every
// message, after each kind of change to the messages, and an older store without them gets
// them filled once.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "people/correspondent_tallies.hpp"
#include "store/schema.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

// Puts one line per address, in the order the result is iterated, so two whole tallies can be
// compared as strings and a mismatch prints the lines that differ. A failed read becomes a text
// starting with "error: ".
std::string text_of(const Result<SeenTallies>& r) {
  if (!r) return "error: " + r.error().text;
  std::string out;
  for (const auto& [address, t] : *r)
    out += address + "|" + t.name + "|" + std::to_string(t.count) + "|" +
           std::to_string(t.last_ts) + "|" + std::to_string(t.first.pass) + "," +
           std::to_string(t.first.id) + "," + std::to_string(t.first.place) + "\n";
  return out;
}

// Ends each value with a newline, so the rows "a" and "b" give "a\nb\n" and cannot be mistaken for
// one row "ab".
std::string column_text(sql::Connection& c, const char* sql) {
  auto rows = c.query_column<std::string>(sql);
  if (!rows) return "error: " + rows.error().text;
  std::string out;
  for (const auto& r : *rows) out += r + "\n";
  return out;
}

// Kept and counted, side by side.
void expect_kept_equals_counted(MailStore& store) {
  auto g = store.lock();
  // contact_texts is read below with plain SQL, so the pending changes have to be worked in first.
  // A failing ASSERT leaves only this function; the caller's loop goes on to its next change.
  ASSERT_TRUE(update_kept_correspondents(g.conn()).ok());
  EXPECT_EQ(column_text(g.conn(), "SELECT text FROM contact_texts ORDER BY text"),
            column_text(g.conn(),
                        "SELECT DISTINCT addr FROM ( SELECT CASE WHEN from_name IS NOT NULL AND "
                        "from_name<>'' THEN from_name||' <'||from_addr||'>' ELSE from_addr END "
                        "AS addr FROM messages WHERE from_addr IS NOT NULL AND from_addr<>'' "
                        "UNION SELECT to_addrs AS addr FROM messages WHERE to_addrs IS NOT NULL "
                        "AND to_addrs<>'' ) ORDER BY addr"));
  const std::string counted = text_of(count_correspondents(g.conn()));
  EXPECT_EQ(text_of(read_correspondent_tallies(g.conn())), counted);
  EXPECT_EQ(text_of(read_correspondent_tallies(g.conn())), counted);  // read again, unchanged
  // Everything noted must have been consumed by now, so that the next change starts with nothing
  // pending.
  EXPECT_EQ(g->query_scalar<std::int64_t>("SELECT COUNT(*) FROM correspondent_changes").value(), 0);
}

// Addresses in several cases and spellings: a sender is lower-cased as the store does (ASCII),
// a recipient list piece as text is; names come and go.
const char* kSpellings[] = {
    "ann@acme.test",       "Ann Lee <ann@acme.test>", "ANN@Acme.test",  "bob@acme.test",
    "cy@other.test",       "\"Dee\" <dee@mail.test>", "ÄRNE@Mail.test", "no-at-sign",
    " <eve@example.com> ", "mailer@acme.test"};

// Three rows in five land in INBOX, one in SENT and one in Archive, and half of the rows have no
// sender name. The caller owns the generator, so successive rows differ while its fixed seed keeps
// a run repeatable.
MailRow random_tally_row(std::mt19937& rng) {
  MailRow m;
  const unsigned f = rng() % 5;
  m.folder = f < 3 ? "INBOX" : (f == 3 ? "SENT" : "Archive");
  const std::string who = kSpellings[rng() % std::size(kSpellings)];
  const auto lt = who.find('<');
  m.from_addr = lt == std::string::npos ? who : who.substr(lt + 1, who.find('>') - lt - 1);
  m.from_name = rng() % 2 ? "Name" + std::to_string(rng() % 4) : "";
  // Both picks may be the same address, which puts it twice in one list. About one list in three
  // also ends in ", ,", which adds blank pieces.
  m.to_addrs = std::string(kSpellings[rng() % std::size(kSpellings)]) + "," +
               kSpellings[rng() % std::size(kSpellings)] + (rng() % 3 ? "" : ", ,");
  m.date_ts = static_cast<std::int64_t>(rng() % 1000) - 100;  // some before 1970
  return m;
}

// The changes build on each other: each works on the rows the earlier ones left, and the
// comparison runs after every one. Reordering them changes which rows a later step touches.
TEST(CorrespondentTallies, KeptEqualCountedAfterEveryKindOfChange) {
  MailStore store;
  store.add_account();
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) store.add(random_tally_row(rng));
  // Opens the same database file a second time, so the change does not pass through the store's
  // own connection and must still reach the kept tables.
  const auto other_writer = [&](const std::string& sql) {
    auto other = sql::Connection::open((store.dir() / "data" / "durideda.db").string());
    ASSERT_TRUE(other.ok());
    auto r = (*other)->execute(sql);
    ASSERT_TRUE(r.ok()) << r.error().text;
  };
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"first read fills the table", [] {}},
      {"new mail",
       [&] {
         for (int i = 0; i < 5; ++i) store.add(random_tally_row(rng));
       }},
      {"moved out of INBOX",
       [&] { store.exec("UPDATE messages SET folder='Archive' WHERE id % 7 = 0"); }},
      {"moved into SENT",
       [&] { store.exec("UPDATE messages SET folder='SENT' WHERE id % 5 = 1"); }},
      {"moved into INBOX",
       [&] {
         // Brings back only part of the archived rows. A row with id 14 was archived by the 7s
         // step and returns here; one with id 56 was archived too, but 56 % 5 = 1 has since moved
         // it to SENT.
         store.exec("UPDATE messages SET folder='INBOX' WHERE folder='Archive' AND id % 2 = 0");
       }},
      {"renamed sender", [&] { store.exec("UPDATE messages SET from_name='' WHERE id % 3 = 0"); }},
      {"new first name", [&] { store.exec("UPDATE messages SET from_name='Zed' WHERE id = 2"); }},
      {"recipients rewritten",
       [&] {
         store.exec(
             "UPDATE messages SET to_addrs='Bob <bob@acme.test>, x@y.test' WHERE id % 4 = 2");
       }},
      {"redated",
       [&] { store.exec("UPDATE messages SET date_ts = date_ts + 5000 WHERE id % 6 = 0"); }},
      {"date removed", [&] { store.exec("UPDATE messages SET date_ts = NULL WHERE id % 9 = 0"); }},
      {"flags only", [&] { store.exec("UPDATE messages SET seen=1, flagged=1 WHERE id % 2 = 0"); }},
      {"id changed", [&] { store.exec("UPDATE messages SET id = id + 100000 WHERE id = 3"); }},
      {"deleted", [&] { store.exec("DELETE FROM messages WHERE id % 4 = 0"); }},
      {"another connection's insert",
       [&] {
         other_writer(
             "INSERT INTO messages (account_id, folder, uid, from_addr, from_name, to_addrs, "
             "date_ts) VALUES (1, 'INBOX', 90001, 'cy@other.test', 'Cy', 'me@example.com', 9000)");
       }},
      {"rolled back",
       [&] {
         auto g = store.lock();
         // The transaction is left open on purpose: the read below has to show the uncommitted
         // sender.
         ASSERT_TRUE(g->execute_batch("BEGIN; INSERT INTO messages (account_id, folder, uid, "
                                      "from_addr, date_ts) VALUES (1, 'INBOX', 90002, "
                                      "'ghost@acme.test', 5);")
                         .ok());
         EXPECT_NE(text_of(read_correspondent_tallies(g.conn())).find("ghost@acme.test"),
                   std::string::npos);
         // Must also undo whatever that read wrote to the kept tables; otherwise the comparison
         // after this step would still find the ghost address there.
         ASSERT_TRUE(g->execute_batch("ROLLBACK;").ok());
       }},
      {"many changes at once",
       [&] {
         auto g = store.lock();
         ASSERT_TRUE(g->execute_batch("BEGIN").ok());
         // Puts 6000 inserts into one transaction, so they all await a single update. The uids run
         // from 200000 to 205999, apart from the two written by hand above.
         for (int i = 0; i < 6000; ++i) {
           const MailRow m = random_tally_row(rng);
           ASSERT_TRUE(
               g->execute("INSERT INTO messages (account_id, folder, uid, from_addr, "
                          "from_name, to_addrs, date_ts) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6)",
                          {m.folder, 200000 + i, m.from_addr, m.from_name, m.to_addrs, m.date_ts})
                   .ok());
         }
         ASSERT_TRUE(g->execute_batch("COMMIT").ok());
       }},
      {"everything deleted", [&] { store.exec("DELETE FROM messages"); }},
  };
  for (const auto& ch : changes) {
    SCOPED_TRACE(ch.what);
    ch.apply();
    expect_kept_equals_counted(store);
  }
}

// Takes the tables and triggers away and has the schema applied again, to show that the messages
// already stored are counted.
TEST(CorrespondentTallies, AnOlderStoreIsFilledOnce) {
  MailStore store;
  store.add_account();
  std::mt19937 rng(5);
  for (int i = 0; i < 50; ++i) store.add(random_tally_row(rng));
  // As a store from before the tallies: no tables, no triggers, then mail arrives.
  {
    auto g = store.lock();
    ASSERT_TRUE(
        g->execute_batch("DROP TRIGGER correspondents_ad; DROP TRIGGER correspondents_au; DROP "
                         "TABLE correspondent_tallies; DROP TABLE correspondent_sightings; DROP "
                         "TABLE correspondent_changes; DROP TABLE contact_texts; DROP TABLE "
                         "correspondent_mark;")
            .ok());
  }
  // These arrive while nothing can note them, so only a full count over messages can include them.
  for (int i = 0; i < 20; ++i) store.add(random_tally_row(rng));
  {
    auto g = store.lock();
    ASSERT_TRUE(apply_schema(g.conn()).ok());
    ASSERT_TRUE(apply_schema(g.conn()).ok());  // opened again: nothing more noted
    // One note stands for all 70 messages, and the second apply_schema adds none. The counting
    // itself is left to the update inside the comparison below.
    EXPECT_EQ(g->query_scalar<std::int64_t>("SELECT COUNT(*) FROM correspondent_changes").value(),
              1);
  }
  expect_kept_equals_counted(store);
  // One more message after the fill shows that ordinary changes are followed again.
  store.add(random_tally_row(rng));
  expect_kept_equals_counted(store);
}

}  // namespace
}  // namespace qd
