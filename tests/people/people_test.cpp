/*
 * Checks who counts as an automated sender, which texts are offered as contacts, how people are
 * tallied from mail, and how contact lists are edited. The mail tests first fill a MailStore with
 * rows, then take its lock and hand the connection to the functions under test, which work on the
 * database directly. Results are compared field by field or, where the written form matters, as
 * JSON text. The two small wrappers unwrap a Result and turn a failure into a test failure plus an
 * empty list.
 */
#include <gtest/gtest.h>

#include "people/contact_lists.hpp"
#include "people/people.hpp"
#include "people/sender_kind.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

TEST(AutomatedSender, LocalPartOnlyAndCaseSensitive) {
  const std::pair<const char*, bool> cases[] = {
      {"noreply@shop.com", true},    {"team-updates@x.org", true},
      {"bounces+123@x.org", true},   {"promotions-team@x.org", true},
      {"anna@noreply.com", false},   {"anna@newsletter.example", false},
      {"NoReply@shop.com", false},   {"no.reply@x.org", true},
      {"mailer-daemon", true},       {"anna", false},
      {"anna@x.com@noreply", false}, {"", false},
  };
  for (auto [address, automated] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(is_automated_sender(address), automated);
  }
}

// Reports a failed call and returns an empty list, so the caller's comparison fails as well
// instead of reading a missing value.
std::vector<std::string> contact_texts(sql::Connection& c, std::optional<std::string> q,
                                       std::optional<std::int64_t> limit = std::nullopt) {
  auto r = contacts(c, q, limit);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : std::vector<std::string>{};
}

TEST(Contacts, PatternCaseOrderAndLimits) {
  MailStore store;
  store.add_account();
  store.add({.from_name = "Bob Stone", .from_addr = "bob@x.com", .to_addrs = "me@example.com"});
  store.add({.from_name = "", .from_addr = "axb@x.com", .to_addrs = "a@y.com, b@y.com"});
  store.add({.from_name = "", .from_addr = "a_b@x.com", .to_addrs = "me@example.com"});
  store.add({.from_name = "Émile", .from_addr = "emile@x.com", .to_addrs = "me@example.com"});
  // The guard has to stay alive as long as c, which refers to the connection it guards.
  auto g = store.lock();
  auto& c = g.conn();

  using V = std::vector<std::string>;
  const V all = {"Bob Stone <bob@x.com>", "a@y.com, b@y.com",   "a_b@x.com", "axb@x.com",
                 "me@example.com",        "Émile <emile@x.com>"};
  EXPECT_EQ(contact_texts(c, std::nullopt), all);                     // byte order, case-sensitive
  EXPECT_EQ(contact_texts(c, "BOB"), V{"Bob Stone <bob@x.com>"});     // ASCII case ignored
  EXPECT_EQ(contact_texts(c, "bo%b"), V{"Bob Stone <bob@x.com>"});    // "%" dropped
  EXPECT_EQ(contact_texts(c, "a_b"), (V{"a_b@x.com", "axb@x.com"}));  // "_" any one character
  EXPECT_EQ(contact_texts(c, "b@y"), V{"a@y.com, b@y.com"});          // one entry, not split
  EXPECT_EQ(contact_texts(c, "émile"), V{});  // non-ASCII case is not folded by LIKE
  EXPECT_EQ(contact_texts(c, std::nullopt, 0), V{});
  EXPECT_EQ(contact_texts(c, std::nullopt, 2), (V{all[0], all[1]}));
  // A negative limit means no limit here, as in SQLite; people() below returns nobody for one.
  EXPECT_EQ(contact_texts(c, std::nullopt, -1), all);
}

std::vector<PersonDto> people_of(sql::Connection& c, std::optional<std::string> q = std::nullopt,
                                 std::optional<std::int64_t> limit = std::nullopt) {
  auto r = people(c, q, limit);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : std::vector<PersonDto>{};
}

TEST(People, TallyMergesInboxAndSentAcrossCase) {
  MailStore store;
  store.add_account("Me@Example.com");
  // Three rows make up this person: INBOX at 100 and 300 and the SENT row at 500, which gives
  // count 3 and last_ts 500. This first row has no name, so the name comes from the second.
  store.add({.from_name = "", .from_addr = "Ann@X.com", .date_ts = 100});
  store.add({.from_name = "Ann Inbox", .from_addr = "ann@x.com", .date_ts = 300});
  // Four pieces but two people: the blank one and "nobody", which has no '@', are dropped, and the
  // doubled '>' must not end up in Carl's address.
  store.add({.folder = "SENT",
             .to_addrs = "\"Ann Sent\" <ANN@x.com>, , Carl <carl@y.com>>, nobody",
             .date_ts = 500});
  store.add({.folder = "SENT", .to_addrs = "dave@z.com , ", .date_ts = 400});
  // The quoted name is empty, so the address has to stand in for it. The spaces around the piece
  // are trimmed.
  store.add({.folder = "SENT", .to_addrs = "  \"\" <ÉVA@Z.COM>  ", .date_ts = 50});
  // Own, hidden and automated addresses never appear.
  store.add({.from_addr = "me@example.com", .date_ts = 900});
  store.add({.from_addr = "hidden@x.com", .date_ts = 900});
  store.add({.from_addr = "news-updates@x.com", .date_ts = 900});
  store.add({.from_addr = "no-at-sign", .date_ts = 900});
  // Only INBOX senders and SENT recipients are tallied, so a sender in another folder adds nobody.
  store.add({.folder = "Archive", .from_addr = "archived@x.com", .date_ts = 900});
  auto g = store.lock();
  auto& c = g.conn();
  // Hidden in another case than the message uses, so the two must be matched without regard to
  // case.
  ASSERT_TRUE(hide_person(c, "Hidden@X.com").ok());

  auto list = people_of(c);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].email, "ann@x.com");
  EXPECT_EQ(list[0].name, "Ann Inbox");  // the first non-empty name met wins
  EXPECT_EQ(list[0].count, 3);
  EXPECT_EQ(list[0].last_ts, 500);
  // Equal counts: the later last_ts first.
  EXPECT_EQ(list[1].email, "carl@y.com");
  EXPECT_EQ(list[1].name, "Carl");
  EXPECT_EQ(list[2].email, "dave@z.com");
  EXPECT_EQ(list[2].name, "dave@z.com");  // no name: the address
  EXPECT_EQ(list[3].email, "éva@z.com");  // full Unicode lower-casing of SENT pieces
  EXPECT_EQ(list[3].name, "éva@z.com");
  EXPECT_EQ(rec::write_record_list(std::vector{list[1]}).dump(),
            R"([{"name":"Carl","email":"carl@y.com","count":1,"last_ts":500}])");

  // The filters apply whatever the query: a hidden, own or automated address stays out even when
  // its text matches. An empty query lists the same people as no query.
  const std::pair<std::optional<std::string>, std::vector<std::string>> queries[] = {
      {"ANN", {"ann@x.com"}},    // on the address
      {"inbox", {"ann@x.com"}},  // on the name
      {"ÉVA", {"éva@z.com"}},    // query lower-cased in full
      {"hidden", {}},            // hidden, even when matched
      {"example", {}},           // own address
      {"updates", {}},           // automated
      {"", {"ann@x.com", "carl@y.com", "dave@z.com", "éva@z.com"}},
  };
  for (const auto& [q, emails] : queries) {
    SCOPED_TRACE(q.value_or("<none>"));
    std::vector<std::string> got;
    for (const auto& p : people_of(c, q)) got.push_back(p.email);
    EXPECT_EQ(got, emails);
  }
  EXPECT_TRUE(people_of(c, std::nullopt, 0).empty());
  EXPECT_TRUE(people_of(c, std::nullopt, -5).empty());
  EXPECT_EQ(people_of(c, std::nullopt, 1).size(), 1u);

  ASSERT_TRUE(unhide_person(c, "HIDDEN@x.com").ok());
  // Showing an address that was never hidden is not an error.
  ASSERT_TRUE(unhide_person(c, "never@hidden.com").ok());
  EXPECT_EQ(people_of(c, "hidden").size(), 1u);
}

// Makes 350 senders with one message each, 50 more than the default limit lets through.
TEST(People, DefaultLimitIs300) {
  MailStore store;
  store.add_account();
  {
    auto g = store.lock();
    ASSERT_TRUE(g->execute_batch(
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<350) "
                     "INSERT INTO messages (account_id, folder, uid, from_addr, date_ts) "
                     "SELECT 1, 'INBOX', i, 'p' || i || '@x.com', i FROM n")
                    .ok());
  }
  // The guard of the block above is gone by now, so the lock is not taken twice at once.
  auto g = store.lock();
  EXPECT_EQ(people_of(g.conn()).size(), 300u);
}

TEST(ContactLists, MembersNamesCountsAndOrder) {
  MailStore store;
  store.add_account();
  auto g = store.lock();
  auto& c = g.conn();
  // Trimming covers the no-break space too, so this name is stored as "beta".
  auto beta = create_list(c, " beta\u00a0");
  auto alpha = create_list(c, "Alpha");
  // A name of blanks only is accepted and kept as the empty string, which sorts first below.
  auto blank = create_list(c, "   ");
  ASSERT_TRUE(beta.ok() && alpha.ok() && blank.ok());

  // Address and name are trimmed and the address is lower-cased beyond ASCII, so these three calls
  // concern one member. Its name goes from "Eva" to "Eve" and then stays, because a blank name
  // does not overwrite a saved one.
  ASSERT_TRUE(add_list_member(c, *beta, "  ÉVA@Example.COM ", " Eva ").ok());
  ASSERT_TRUE(add_list_member(c, *beta, "éva@example.com", "Eve").ok());  // name replaced
  ASSERT_TRUE(add_list_member(c, *beta, "ÉVA@example.com", "  ").ok());   // a saved name kept
  ASSERT_TRUE(add_list_member(c, *beta, "bob@example.com", "").ok());
  ASSERT_TRUE(add_list_member(c, *alpha, "x", "no at sign is fine").ok());

  auto members = list_members(c, *beta);
  ASSERT_TRUE(members.ok());
  EXPECT_EQ(rec::write_record_list(*members).dump(),
            R"([{"email":"bob@example.com","name":""},{"email":"éva@example.com","name":"Eve"}])");

  auto lists = list_lists(c);
  ASSERT_TRUE(lists.ok());
  ASSERT_EQ(lists->size(), 3u);
  EXPECT_EQ((*lists)[0].name, "");
  EXPECT_EQ((*lists)[1].name, "Alpha");
  EXPECT_EQ((*lists)[2].name, "beta");
  EXPECT_EQ((*lists)[2].count, 2);
  EXPECT_EQ(rec::write_record_list(std::vector{(*lists)[1]}).dump(),
            R"([{"id":)" + std::to_string(*alpha) + R"(,"name":"Alpha","count":1}])");

  // Removal treats the address as adding does; without that, this spelling would not find the
  // stored member.
  ASSERT_TRUE(remove_list_member(c, *beta, " ÉVA@EXAMPLE.com").ok());
  ASSERT_TRUE(rename_list(c, *beta, "  Gamma ").ok());
  // Renaming a list that does not exist succeeds and changes nothing.
  ASSERT_TRUE(rename_list(c, 9999, "nobody").ok());
  lists = list_lists(c);
  ASSERT_TRUE(lists.ok());
  EXPECT_EQ((*lists)[2].name, "Gamma");
  EXPECT_EQ((*lists)[2].count, 1);

  // Adding to an unknown list is refused by the database itself. SQLite checks foreign keys only
  // on connections that have them switched on, so this also shows that the store's connection
  // does.
  auto unknown = add_list_member(c, 9999, "a@b.c", "");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(app_error_display(unknown.error()), "database error: FOREIGN KEY constraint failed");

  ASSERT_TRUE(delete_list(c, *beta).ok());
  // Deleting a list already gone succeeds as well.
  ASSERT_TRUE(delete_list(c, *beta).ok());
  EXPECT_EQ(*c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM contact_list_members WHERE "
                                          "list_id=?1",
                                          {*beta}),
            0);
  EXPECT_EQ(list_lists(c)->size(), 2u);
}

TEST(ContactLists, FailedDeleteOfTheListKeepsItsMembers) {
  MailStore store;
  store.add_account();
  auto g = store.lock();
  auto& c = g.conn();
  auto id = create_list(c, "Keep");
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(add_list_member(c, *id, "a@x.com", "A").ok());
  ASSERT_TRUE(add_list_member(c, *id, "b@x.com", "B").ok());
  // The trigger is TEMP, so it belongs to this connection alone. RAISE(ABORT) undoes just the
  // statement that hit it; member rows deleted by an earlier statement come back only if
  // delete_list rolls its transaction back.
  ASSERT_TRUE(c.execute_batch("CREATE TEMP TRIGGER no_list_delete BEFORE DELETE ON contact_lists "
                              "BEGIN SELECT RAISE(ABORT, 'list delete refused'); END")
                  .ok());

  auto r = delete_list(c, *id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_display(r.error()), "database error: list delete refused");
  EXPECT_EQ(list_members(c, *id)->size(), 2u);
  EXPECT_EQ(list_lists(c)->size(), 1u);
  // A transaction left open here would make the next BEGIN on this connection fail.
  EXPECT_FALSE(c.in_transaction());
}

}  // namespace
}  // namespace qd
