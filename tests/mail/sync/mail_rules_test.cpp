// Mail rules: matching on its own, the actions on server and store after an inbox sync, and
// the stored rules themselves.
#include "mail/sync/mail_rules.hpp"

#include <gtest/gtest.h>

#include "lib/record_codecs.hpp"
#include "mail/sync/sync_folder.hpp"
#include "support/mail_store.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"

namespace qd {
namespace {

using test::mail;

TEST(MailRules, Matching) {
  const RuleMessage m{1, "Alice.Smith@Example.com", "Grüße aus KÖLN", "me@example.com"};
  struct Case {
    MailRule rule;
    bool want;
  };
  const Case cases[] = {
      {{"from", "contains", "  ALICE ", "read"}, true},
      {{"from", "contains", "   ", "read"}, false},
      {{"from", "is", "", "read"}, false},
      {{"subject", "ends", "köln", "read"}, true},  // Unicode lower-casing on both sides
      {{"subject", "starts", "grüße", "read"}, true},
      {{"subject", "starts", "aus", "read"}, false},
      {{"to", "is", "ME@example.com", "read"}, true},
      {{"any", "is", "alice.smith@example.com grüße aus köln me@example.com", "read"}, true},
      {{"any", "is", "alice.smith@example.com", "read"}, false},
      {{"any", "contains", "köln me@", "read"}, true},
      {{"weird", "weird", "example.com grüße", "read"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_matches(c.rule, m), c.want)
        << c.rule.match_field << " " << c.rule.match_op << " '" << c.rule.match_value << "'";
  }
}

// The rules are stored and the mail delivered before the first sync, so one sync_folder call both
// fetches the mail and applies the rules. The later checks all read what that call left on the
// server and in the store.
TEST(MailRules, ActOnNewInboxMailOnServerAndStore) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  // Rule rows: name, enabled, field, op, value, action, sort order.
  struct RuleRow {
    int enabled;
    const char *field, *op, *value, *action;
    int order;
  };
  // Rules are tried by rising sort order, and the first match settles the message. The mail "dave"
  // matches orders 3 and 4, and only the star of order 3 may show. Orders need not be unique: two
  // rows share 1, but they match different messages.
  const RuleRow rules[] = {
      {1, "subject", "is", "  ", "trash", 0},           // blank: never matches
      {1, "from", "contains", " ALICE ", "read", 1},    // uid 1
      {0, "subject", "contains", "carol", "trash", 1},  // disabled
      {1, "any", "is", "bob@example.com hello bob me@example.com", "star", 2},  // uid 2
      {1, "subject", "contains", "dave", "star", 3},  // uid 4: first of two
      {1, "subject", "contains", "dave", "read", 4},
      {1, "from", "starts", "erin@", "archive-me", 5},  // uid 5: unknown action ends it
      {1, "from", "starts", "erin@", "read", 6},
      {1, "subject", "starts", "fyi:", "fyi", 7},         // uid 6
      {1, "from", "ends", "@spam.example", "spam", 8},    // uid 7
      {1, "subject", "contains", "trashme", "trash", 9},  // uid 8
      {1, "subject", "contains", "later", "read", 10},    // uid 9 is old mail
  };
  for (const auto& r : rules) {
    h.store.exec(
        "INSERT INTO rules (name, enabled, match_field, match_op, match_value, action, "
        "sort_order) VALUES ('r', ?1, ?2, ?3, ?4, ?5, ?6)",
        {r.enabled, r.field, r.op, r.value, r.action, r.order});
  }
  // A new mailbox numbers its mail from 1 in the order of saving, so a message's position here is
  // the UID used in the rule remarks and the checks. Inserting a message anywhere but at the end
  // shifts the UIDs after it.
  const std::pair<const char*, const char*> msgs[] = {
      {"alice@example.com", "one"},   {"bob@example.com", "Hello Bob"},
      {"carol@example.com", "carol"}, {"dave@example.com", "dave"},
      {"erin@example.com", "erin"},   {"f@example.com", "FYI: news"},
      {"x@spam.example", "cheap"},    {"t@example.com", "please trashme"},
  };
  for (const auto& [from, subject] : msgs) ASSERT_TRUE(dv->save(u, "INBOX", mail(from, subject)));
  auto synced = test::run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(synced.ok()) << synced.error().text;
  // The result counts the mail that was new in this sync, including the two messages a rule then
  // moved out of the inbox.
  EXPECT_EQ(*synced, 8u);

  auto flags = [&](int uid) {
    return dv->fetch(u, "flags", "INBOX", "uid " + std::to_string(uid));
  };
  // The column text is pasted into the SQL, so an expression works too: "seen + flagged" gives 0
  // only when both flags are 0.
  auto row = [&](int uid, const char* col) {
    return h.count(std::string("SELECT ") + col + " FROM messages WHERE folder='INBOX' AND uid=?1",
                   {uid});
  };
  EXPECT_NE(flags(1).find("\\Seen"), std::string::npos);
  EXPECT_EQ(row(1, "seen"), 1);
  EXPECT_NE(flags(2).find("\\Flagged"), std::string::npos);
  EXPECT_EQ(row(2, "flagged"), 1);
  EXPECT_EQ(flags(3).find("\\Seen"), std::string::npos);  // disabled rule: untouched
  EXPECT_EQ(flags(3).find("\\Flagged"), std::string::npos);
  EXPECT_EQ(row(3, "seen + flagged"), 0);
  EXPECT_NE(flags(4).find("\\Flagged"), std::string::npos);
  EXPECT_EQ(flags(4).find("\\Seen"), std::string::npos);  // only the first rule acts
  // An unknown action does nothing, and no later rule is tried.
  EXPECT_EQ(flags(5).find("\\Seen"), std::string::npos);
  EXPECT_EQ(row(5, "seen"), 0);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM todo_hidden WHERE account_id=?1 AND folder='INBOX' AND "
                    "uid=6",
                    {id}),
            1);
  EXPECT_EQ(flags(6).find("\\Seen"), std::string::npos);
  // Spam and trash left the inbox on the server, then lost their rows.
  EXPECT_EQ(dv->fetch(u, "hdr.subject", "Junk").find("cheap") != std::string::npos, true);
  EXPECT_NE(dv->fetch(u, "hdr.subject", "Trash").find("please trashme"), std::string::npos);
  EXPECT_EQ(dv->fetch(u, "uid", "INBOX").find("uid: 7"), std::string::npos);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX' AND uid IN (7, 8)"), 0);

  // Old mail never meets the rules again, nor does mail of other folders.
  h.store.exec("UPDATE messages SET seen=0 WHERE uid=1");
  // The subject "later" matches the last rule, whose action would set \Seen. The flag's absence
  // after the Archive sync shows that the rules were not applied there.
  ASSERT_TRUE(dv->save(u, "Archive", mail("l@example.com", "later")));
  ASSERT_TRUE(test::run_task(sync_folder("Archive", id, 300, h.ctx)).ok());
  EXPECT_EQ(dv->fetch(u, "flags", "Archive").find("\\Seen"), std::string::npos);
  auto again = test::run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(again.ok());
  // Nothing arrived since the first sync, so there is no new mail to count.
  EXPECT_EQ(*again, 0u);
}

using test::MailStore;

// Works on the store alone. The lock is taken once and held to the end, because the connection
// that the calls use belongs to that guard.
TEST(Rules, SaveUpdateListDelete) {
  MailStore store;
  store.add_account();
  auto g = store.lock();
  auto& c = g.conn();
  // Without an id, save_rule inserts a rule and returns the new id; with an id it updates that
  // rule and returns the same id.
  auto a = save_rule(c, {std::nullopt, "Receipts", true, "from", "contains", "billing", "fyi"});
  // An unknown operator, an empty value and an unknown action are stored as given. Saving does not
  // check them, so whoever reads a rule must cope with such values.
  auto b = save_rule(c, {std::nullopt, "Off", false, "subject", "weird-op", "", "nonsense"});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_GT(*b, *a);

  auto updated = save_rule(c, {*a, "Receipts 2", false, "any", "is", "x", "star"});
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(*updated, *a);
  // Updating an id that has no row still succeeds and returns that id, so the result does not tell
  // a caller whether a rule was changed.
  auto missing = save_rule(c, {9999, "Ghost", true, "from", "is", "g", "read"});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, 9999);
  // The first update switched a rule off and this one switches a rule on, so both directions of
  // the enabled flag are covered.
  ASSERT_TRUE(save_rule(c, {*b, "On", true, "subject", "weird-op", "", "nonsense"}).ok());

  auto list = list_rules(c);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);  // the unknown id inserted nothing
  // The exact text fixes the names and order of the JSON fields and the order of the list. A
  // renamed or added field in the record fails here.
  EXPECT_EQ(rec::write_record_list(*list).dump(),
            R"([{"id":)" + std::to_string(*a) +
                R"(,"name":"Receipts 2","enabled":false,"match_field":"any","match_op":"is",)"
                R"("match_value":"x","action":"star"},{"id":)" +
                std::to_string(*b) +
                R"(,"name":"On","enabled":true,"match_field":"subject","match_op":"weird-op",)"
                R"("match_value":"","action":"nonsense"}])");
  // Deleting the same id again succeeds although its row is already gone, and the other rule is
  // still listed.
  ASSERT_TRUE(delete_rule(c, *a).ok());
  ASSERT_TRUE(delete_rule(c, *a).ok());
  EXPECT_EQ(list_rules(c)->size(), 1u);
}

}  // namespace
}  // namespace qd
