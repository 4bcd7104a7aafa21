#include <gtest/gtest.h>

#include "support/mail_store.hpp"
#include "todos/todos.hpp"
#include "todos/triage.hpp"

namespace qd {
namespace {

using test::MailRow;
using test::MailStore;

// What the user did before with mail from one address, and the label its next mail gets.
struct TriageCase {
  const char* name;
  std::string candidate;    // address of the unread inbox message being labelled
  int hidden = 0;           // earlier hidden messages from the candidate
  int answered = 0;         // earlier answered messages from the candidate
  int spam = 0;             // spam feedback rows "spam" for the candidate
  int not_spam = 0;         // spam feedback rows "not_spam" for the candidate
  int domain_hidden = 0;    // hidden messages from other senders of the candidate's domain
  int domain_answered = 0;  // answered messages from other senders of the domain
  std::string label;
  std::string reason;
};

void seed_history(MailStore& store, const std::string& from, int hidden, int answered) {
  for (int i = 0; i < hidden; ++i) {
    const auto id = store.add({.from_addr = from, .date_ts = 1000 + i, .seen = true});
    store.exec(
        "INSERT INTO todo_hidden (account_id, folder, uid) SELECT account_id, folder, uid "
        "FROM messages WHERE id=?1",
        {id});
  }
  for (int i = 0; i < answered; ++i) {
    const auto id = store.add({.folder = i % 2 ? "Archive" : "INBOX",
                               .from_addr = from,
                               .date_ts = 1000 + i,
                               .seen = true});
    store.exec("UPDATE messages SET answered=1 WHERE id=?1", {id});
  }
}

void seed_spam_feedback(MailStore& store, const std::string& from, const char* verdict, int n) {
  for (int i = 0; i < n; ++i)
    store.exec("INSERT INTO spam_feedback (from_addr, verdict) VALUES (?1, ?2)", {from, verdict});
}

TEST(Triage, LabelsFromHistory) {
  const std::vector<TriageCase> cases = {
      {"3 skips, 2 replies: 0.6 is fyi", "p1@d1.com", 3, 2, 0, 0, 0, 0, "fyi",
       "You usually skip this sender"},
      {"1 skip, 2 replies: 0.33 is todo", "p2@d2.com", 1, 2, 0, 0, 0, 0, "todo",
       "You usually reply to this sender"},
      {"1 and 1 falls to the domain rule", "p3@d3.com", 1, 1, 0, 0, 0, 0, "todo", ""},
      {"1 and 1 with a skipping domain", "p4@d4.com", 1, 1, 0, 0, 3, 0, "fyi",
       "You usually skip mail from d4.com"},
      {"domain with 3 skips", "p5@d5.com", 0, 0, 0, 0, 3, 0, "fyi",
       "You usually skip mail from d5.com"},
      {"domain with 2 skips", "p6@d6.com", 0, 0, 0, 0, 2, 0, "todo", ""},
      {"domain with 7 of 10 skips", "p7@d7.com", 0, 0, 0, 0, 7, 3, "fyi",
       "You usually skip mail from d7.com"},
      {"domain with 6 of 10 skips", "p8@d8.com", 0, 0, 0, 0, 6, 4, "todo", ""},
      {"no history at all", "p9@d9.com", 0, 0, 0, 0, 0, 0, "todo", ""},
      {"automated marker", "noreply@d10.com", 0, 5, 0, 0, 0, 0, "fyi",
       "Receipt / automated sender"},
      {"receipt marker inside a word", "invoices@d11.com", 0, 5, 0, 0, 0, 0, "fyi",
       "Receipt / automated sender"},
      {"alert marker inside a word", "team-alerts@d12.com", 0, 0, 0, 0, 0, 0, "fyi",
       "Receipt / automated sender"},
      {"marker only in the domain", "anna@billing.com", 0, 0, 0, 0, 0, 0, "todo", ""},
      {"spam feedback is a skip", "p13@d13.com", 0, 1, 2, 0, 0, 0, "fyi",
       "You usually skip this sender"},
      {"not_spam feedback is a reply", "p14@d14.com", 1, 0, 0, 2, 0, 0, "todo",
       "You usually reply to this sender"},
      {"upper-case history counts", "P15@D15.com", 3, 0, 0, 0, 0, 0, "fyi",
       "You usually skip this sender"},
  };
  MailStore store;
  store.add_account();
  std::vector<std::int64_t> candidate_ids;
  std::int64_t date = 2000000000;
  for (const auto& tc : cases) {
    seed_history(store, tc.candidate, tc.hidden, tc.answered);
    seed_spam_feedback(store, tc.candidate, "spam", tc.spam);
    seed_spam_feedback(store, tc.candidate, "not_spam", tc.not_spam);
    const std::string domain = tc.candidate.substr(tc.candidate.find('@'));
    seed_history(store, "other" + domain, tc.domain_hidden, 0);
    seed_history(store, "third" + domain, 0, tc.domain_answered);
    candidate_ids.push_back(store.add({.from_addr = tc.candidate, .date_ts = date--}));
  }
  // Spam feedback never counts for the domain: two spam rows from another sender of a domain
  // leave a new sender there untouched.
  seed_spam_feedback(store, "spammer@d16.com", "spam", 5);
  seed_spam_feedback(store, "odd@d16.com", "maybe", 5);
  const auto d16 = store.add({.from_addr = "new@d16.com", .date_ts = date--});

  auto g = store.lock();
  auto got = triage_todos(g.conn());
  ASSERT_TRUE(got.ok()) << got.error().text;
  ASSERT_EQ(got->size(), cases.size() + 1);  // hidden and seen mail is no candidate
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ((*got)[i].id, candidate_ids[i]);
    EXPECT_EQ((*got)[i].label, cases[i].label);
    EXPECT_EQ((*got)[i].reason, cases[i].reason);
  }
  EXPECT_EQ(got->back().id, d16);
  EXPECT_EQ(got->back().label, "todo");
  EXPECT_EQ(rec::write_record_list(std::vector{got->back()}).dump(),
            R"([{"id":)" + std::to_string(d16) + R"(,"label":"todo","reason":""}])");
}

TEST(Triage, SpamFeedbackIsBestEffortAndCandidatesAreUnreadInbox) {
  MailStore store;
  store.add_account();
  seed_history(store, "s@x.com", 3, 0);
  const auto answered_unread = store.add({.from_addr = "a@y.com", .date_ts = 30});
  store.exec("UPDATE messages SET answered=1 WHERE id=?1", {answered_unread});
  const auto snoozed = store.add({.from_addr = "s@x.com", .date_ts = 20});
  store.exec(
      "INSERT INTO snoozed (account_id, folder, uid, until_ts) SELECT account_id, folder, "
      "uid, 9999999999 FROM messages WHERE id=?1",
      {snoozed});
  const auto hidden_unread = store.add({.from_addr = "s@x.com", .date_ts = 40});
  store.exec(
      "INSERT INTO todo_hidden (account_id, folder, uid) SELECT account_id, folder, uid "
      "FROM messages WHERE id=?1",
      {hidden_unread});
  store.add({.folder = "Archive", .from_addr = "s@x.com", .date_ts = 50});
  store.exec("DROP TABLE spam_feedback");

  auto g = store.lock();
  auto got = triage_todos(g.conn());
  ASSERT_TRUE(got.ok()) << got.error().text;
  ASSERT_EQ(got->size(), 2u);
  // The answered one is a candidate (and, answered, a reply of its sender); the snoozed one
  // too. The hidden unread one is not, yet counts as a skip: 4 skips.
  EXPECT_EQ((*got)[0].id, answered_unread);
  EXPECT_EQ((*got)[0].reason, "You usually reply to this sender");
  EXPECT_EQ((*got)[1].id, snoozed);
  EXPECT_EQ((*got)[1].reason, "You usually skip this sender");

  auto todos = list_todos(g.conn(), std::nullopt);
  ASSERT_TRUE(todos.ok());
  EXPECT_TRUE(todos->empty());  // answered, snoozed and hidden mail is no to-do
}

TEST(Todos, ListFiltersAndLimits) {
  MailStore store;
  store.add_account();
  std::vector<std::int64_t> unread;
  for (int i = 0; i < 5; ++i)
    unread.push_back(store.add({.body_text = "body " + std::to_string(i), .date_ts = 100 + i}));
  store.add({.date_ts = 500, .seen = true});
  store.add({.folder = "Archive", .date_ts = 500});
  auto g = store.lock();
  auto& c = g.conn();
  const std::vector<std::int64_t> newest_first(unread.rbegin(), unread.rend());
  const std::pair<std::optional<std::int64_t>, std::size_t> limits[] = {
      {std::nullopt, 5}, {-1, 5}, {0, 0}, {2, 2}};
  for (auto [limit, n] : limits) {
    auto got = list_todos(c, limit);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ((*got)[i].id, newest_first[i]);
    // Without bodies the same rows come, each body null.
    auto bare = list_todos(c, limit, false);
    ASSERT_TRUE(bare.ok());
    for (auto& m : *got) {
      EXPECT_TRUE(m.body_text.has_value());
      m.body_text.reset();
      m.body_html.reset();
    }
    EXPECT_EQ(serialize_message_list(*bare).dump(), serialize_message_list(*got).dump());
  }
  ASSERT_TRUE(hide_from_todo(c, {1, "INBOX", 5}, "<5@example.com>").ok());
  ASSERT_TRUE(hide_from_todo(c, {1, "INBOX", 5}, "<other>").ok());  // first row kept
  EXPECT_EQ(list_todos(c, std::nullopt)->size(), 4u);
  auto hidden = list_todo_hidden(c);
  ASSERT_TRUE(hidden.ok());
  EXPECT_EQ(rec::write_record_list(*hidden).dump(),
            R"([{"account_id":1,"folder":"INBOX","uid":5}])");
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT message_id FROM todo_hidden"), "<5@example.com>");
  ASSERT_TRUE(unhide_from_todo(c, {1, "INBOX", 5}).ok());
  ASSERT_TRUE(unhide_from_todo(c, {1, "INBOX", 5}).ok());
  EXPECT_EQ(list_todos(c, std::nullopt)->size(), 5u);
}

TEST(Todos, AutoDraftsKeepTheFirstMessageIdAndRefreshTheTime) {
  MailStore store;
  store.add_account();
  auto g = store.lock();
  auto& c = g.conn();
  const MessageKey k{1, "INBOX", 7};
  ASSERT_TRUE(save_auto_draft(c, k, "<first>", "one").ok());
  ASSERT_TRUE(c.execute("UPDATE auto_drafts SET created_at = created_at - 1000").ok());
  ASSERT_TRUE(save_auto_draft(c, k, std::nullopt, "two").ok());
  ASSERT_TRUE(save_auto_draft(c, {1, "INBOX", 8}, std::nullopt, "other").ok());
  ASSERT_TRUE(c.execute("UPDATE auto_drafts SET created_at = 5 WHERE uid = 8").ok());

  auto list = list_auto_drafts(c);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].draft_text, "two");  // newest first
  const auto now = *c.query_scalar<std::int64_t>("SELECT CAST(strftime('%s','now') AS INTEGER)");
  EXPECT_GE((*list)[0].created_at, now - 60);
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT message_id FROM auto_drafts WHERE uid=7"),
            "<first>");
  EXPECT_EQ(rec::write_record_list(std::vector{(*list)[1]}).dump(),
            R"([{"account_id":1,"folder":"INBOX","uid":8,"draft_text":"other","created_at":5}])");
  ASSERT_TRUE(delete_auto_draft(c, k).ok());
  ASSERT_TRUE(delete_auto_draft(c, k).ok());
  EXPECT_EQ(list_auto_drafts(c)->size(), 1u);
}

TEST(Todos, VerdictsAndPriceRequests) {
  MailStore store;
  store.add_account();
  const auto buyer = store.add({.uid = 1, .date_ts = 100, .seen = true});
  const auto sent_buyer = store.add({.folder = "SENT", .uid = 2, .date_ts = 200});
  const auto answered = store.add({.uid = 3, .date_ts = 300});
  store.exec("UPDATE messages SET answered=1 WHERE id=?1", {answered});
  store.add({.uid = 4, .date_ts = 400});
  auto g = store.lock();
  auto& c = g.conn();
  ASSERT_TRUE(save_email_class(c, {1, "INBOX", 1}, "<m1>", "buyer", "wants a quote").ok());
  ASSERT_TRUE(save_email_class(c, {1, "SENT", 2}, std::nullopt, "buyer", "").ok());
  ASSERT_TRUE(save_email_class(c, {1, "INBOX", 3}, std::nullopt, "buyer", "").ok());
  ASSERT_TRUE(save_email_class(c, {1, "INBOX", 4}, std::nullopt, "supplier", "").ok());
  ASSERT_TRUE(save_email_class(c, {1, "Gone", 9}, std::nullopt, "whatever", "").ok());

  auto ids = [&](std::optional<std::int64_t> limit) {
    std::vector<std::int64_t> out;
    auto got = list_price_requests(c, limit);
    EXPECT_TRUE(got.ok());
    if (got.ok())
      for (const auto& m : *got) out.push_back(m.id);
    return out;
  };
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::int64_t>{sent_buyer, buyer}));
  EXPECT_EQ(ids(-3), (std::vector<std::int64_t>{sent_buyer, buyer}));
  EXPECT_EQ(ids(1), (std::vector<std::int64_t>{sent_buyer}));

  ASSERT_TRUE(dismiss_price_request(c, {1, "SENT", 2}).ok());
  ASSERT_TRUE(dismiss_price_request(c, {1, "SENT", 99}).ok());
  // A new verdict keeps the dismissal and the first message_id.
  ASSERT_TRUE(save_email_class(c, {1, "SENT", 2}, "<late>", "buyer", "again").ok());
  ASSERT_TRUE(save_email_class(c, {1, "INBOX", 1}, "<other>", "buyer", "still").ok());
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::int64_t>{buyer}));
  EXPECT_FALSE(c.query_scalar<std::optional<std::string>>(
                    "SELECT message_id FROM email_class WHERE folder='SENT'")
                   ->has_value());
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT message_id FROM email_class WHERE uid=1"), "<m1>");

  auto verdicts = list_email_verdicts(c);
  ASSERT_TRUE(verdicts.ok());
  EXPECT_EQ(verdicts->size(), 5u);  // dismissed and orphaned rows too
  EXPECT_EQ(rec::write_record_list(std::vector{verdicts->back()}).dump(),
            R"([{"account_id":1,"folder":"Gone","uid":9,"verdict":"whatever"}])");
}

}  // namespace
}  // namespace qd
