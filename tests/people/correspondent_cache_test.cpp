// The correspondents' tallies kept between calls answer as reading the mail afresh does:
// after every kind of change to the messages, by this connection or another one, and after a
// rolled-back transaction.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "outreach/reply_detection.hpp"
#include "people/people.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

// Everything the kept tallies feed, as one comparable text.
std::string answers(sql::Connection& c) {
  std::string out;
  // The filters are none, a lower-case part of a name or address, and an upper-case one.
  for (const auto& q : {std::optional<std::string>{}, std::optional<std::string>{"ann"},
                        std::optional<std::string>{"EXAMPLE"}}) {
    auto p = people(c, q, std::nullopt);
    EXPECT_TRUE(p.ok());
    if (p)
      for (const auto& x : *p)
        out += x.name + "|" + x.email + "|" + std::to_string(x.count) + "|" +
               std::to_string(x.last_ts) + "\n";
    // The separator keeps the results of neighbouring queries apart; without it, a row that moved
    // from the end of one to the start of the next would go unnoticed.
    out += "--\n";
  }
  // Some filters hold the LIKE wildcards _ and %, and the limits include none, zero and a negative
  // one. What matters is that kept and fresh readings agree, so no result is spelled out.
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> contact_cases[] = {
      {std::nullopt, std::nullopt}, {"a_n", std::nullopt}, {"%ex%", 3}, {"BOB", -1}, {"", 0}};
  for (const auto& [q, limit] : contact_cases) {
    auto r = contacts(c, q, limit);
    EXPECT_TRUE(r.ok());
    if (r)
      for (const auto& x : *r) out += x + "\n";
    out += "--\n";
  }
  const auto maps = load_correspondence_maps(c);
  // The 1 equals the id the test gives both its only lead and its only sequence.
  for (const char* lead : {"ann@acme.test", "bob@acme.test", "cy@other.test", "dee@mail.test"})
    out += std::string(lead) + (lead_reply_by_subject(maps, 1, lead) ? " replied\n" : " no\n");
  for (const auto& b : load_bounce_reports(c)) out += std::to_string(b.date) + b.text + "\n";
  return out;
}

const char* kPeople[] = {"ann@acme.test",  "Ann Lee <ann@acme.test>", "bob@acme.test",
                         "cy@other.test",  "\"Dee\" <dee@mail.test>", "eve@example.com",
                         "me@example.com", "mailer-daemon@acme.test"};

MailRow random_row(std::mt19937& rng, std::int64_t i) {
  MailRow m;
  m.folder = rng() % 3 ? "INBOX" : "SENT";
  const std::string who = kPeople[rng() % std::size(kPeople)];
  const auto lt = who.find('<');
  m.from_addr = lt == std::string::npos ? who : who.substr(lt + 1, who.size() - lt - 2);
  m.from_name = rng() % 2 ? "Name" + std::to_string(rng() % 5) : "";
  m.to_addrs =
      std::string(kPeople[rng() % std::size(kPeople)]) + ", " + kPeople[rng() % std::size(kPeople)];
  // About three mails in four answer "order 0" to "order 2", so some match the touches stored by
  // the test and others do not. The rest look like bounces.
  m.subject = rng() % 4 ? "Re: order " + std::to_string(rng() % 3) : "Undeliverable: ann@acme.test";
  // The base equals the sent_at of the first touch, so no random mail is dated before it.
  m.date_ts = 1'700'000'000 + static_cast<std::int64_t>(rng() % 100'000) + i;
  return m;
}

// Each round fills what is kept, applies one change, and compares the store's connection with a
// new one. The changes add up over the rounds.
TEST(CorrespondentCache, AnswersAsAFreshReadAfterEveryChange) {
  MailStore store;
  store.add_account();
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) store.add(random_row(rng, i));
  store.exec("INSERT INTO leads (id, email) VALUES (1, 'ann@acme.test')");
  store.exec("INSERT INTO sequences (id, lead_id, pathway) VALUES (1, 1, 'p')");
  store.exec(
      "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, status, "
      "sent_at) VALUES (1, 1, 0, 'order 1', 'b', 'sent', 1700000000)");
  // A second connection never keeps anything between these calls: it reads afresh.
  auto fresh_answers = [&] {
    auto other = sql::Connection::open((store.dir() / "data" / "durideda.db").string());
    EXPECT_TRUE(other.ok());
    return other ? answers(**other) : std::string();
  };
  auto other_writer = [&](const std::string& sql) {
    auto other = sql::Connection::open((store.dir() / "data" / "durideda.db").string());
    ASSERT_TRUE(other.ok());
    auto r = (*other)->execute(sql);
    ASSERT_TRUE(r.ok()) << r.error().text;
  };
  // Not every entry alters messages: the new touch and the hidden person change other tables, and
  // the answers must still follow them.
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"nothing", [] {}},
      {"new inbox mail", [&] { store.add(random_row(rng, 1000)); }},
      {"new sent mail",
       [&] {
         // Zed is not among kPeople, so the new correspondent can come from this mail alone.
         MailRow m = random_row(rng, 1001);
         m.folder = "SENT";
         m.to_addrs = "Zed <zed@new.test>";
         store.add(m);
       }},
      {"moved to SENT", [&] { store.exec("UPDATE messages SET folder='SENT' WHERE id % 5 = 0"); }},
      {"renamed sender",
       [&] { store.exec("UPDATE messages SET from_name='Ann B' WHERE id % 3 = 1"); }},
      {"flag only", [&] { store.exec("UPDATE messages SET seen=1 WHERE id % 2 = 0"); }},
      {"deleted", [&] { store.exec("DELETE FROM messages WHERE id % 4 = 0"); }},
      {"new touch",
       [&] {
         // This touch is dated in the middle of the random mails, so answers to "order 2" lie on
         // both sides of it.
         store.exec(
             "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, "
             "status, sent_at) VALUES (1, 2, 3, 'order 2', 'b', 'sent', 1700050000)");
       }},
      {"hidden person",
       [&] { store.exec("INSERT INTO hidden_people (email) VALUES ('bob@acme.test')"); }},
      {"another connection's insert",
       [&] {
         // The date is later than those of the random mails, so cy's latest date has to change as
         // well as the count.
         other_writer(
             "INSERT INTO messages (account_id, folder, uid, from_addr, to_addrs, "
             "subject, date_ts) VALUES (1, 'INBOX', 90001, 'cy@other.test', "
             "'me@example.com', 'Re: order 1', 1800000000)");
       }},
      {"rolled back",
       [&] {
         // The insert and the read inside the transaction use the store's own connection, since
         // another one would not see uncommitted rows.
         auto g = store.lock();
         ASSERT_TRUE(g->execute_batch("BEGIN; INSERT INTO messages (account_id, folder, uid, "
                                      "from_addr, date_ts) VALUES (1, 'INBOX', 90002, "
                                      "'ghost@acme.test', 5);")
                         .ok());
         // Read inside the transaction: seen, but not kept past the rollback.
         EXPECT_NE(answers(g.conn()).find("ghost@acme.test"), std::string::npos);
         ASSERT_TRUE(g->execute_batch("ROLLBACK;").ok());
       }},
      {"everything deleted", [&] { store.exec("DELETE FROM messages"); }},
  };
  for (const auto& ch : changes) {
    SCOPED_TRACE(ch.what);
    {
      // The block releases the lock before the change, which may take it itself.
      auto g = store.lock();
      (void)answers(g.conn());  // fills what is kept
    }
    ch.apply();
    // Read after the change through a new connection, so it holds the committed rows and nothing
    // kept earlier.
    const std::string want = fresh_answers();
    auto g = store.lock();
    EXPECT_EQ(answers(g.conn()), want);
    EXPECT_EQ(answers(g.conn()), want);  // and again, from what was kept
  }
}

}  // namespace
}  // namespace qd
