/*
 * Exercises the lead book, its rejections, the pathways with their templates and the
 * personal-domain table against a real SQL store. The tests that need data make their own
 * MailStore, hold its lock while they work and hand the guarded connection to the functions under
 * test. Results are checked twice over: through the returned values and list functions, and
 * through direct SQL for columns or states those don't show. Several tests set up rows by SQL and
 * count on the ids a fresh store gives out, starting at 1.
 */
#include <gtest/gtest.h>

#include "lib/unicode_case.hpp"
#include "outreach/leads.hpp"
#include "outreach/pathways.hpp"
#include "outreach/personal_domains.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

// SQL NULL comes back as "<null>", so a test can tell it from an empty string. A failed query also
// gives "<null>", but records a test failure with the statement.
std::string text_of(sql::Connection& c, const std::string& sql, const sql::Params& p = {}) {
  auto v = c.query_scalar<std::optional<std::string>>(sql, p);
  EXPECT_TRUE(v.ok()) << sql;
  return v.ok() && *v ? **v : "<null>";
}

TEST(PersonalDomains, TableAndDomainOfAnAddress) {
  EXPECT_EQ(kPersonalMailDomains.size(), 36u);
  EXPECT_TRUE(is_personal_mail_domain("gmail.com"));
  // The table lookup is case-sensitive: a caller has to lower the domain first, as email_domain
  // does.
  EXPECT_FALSE(is_personal_mail_domain("GMAIL.com"));
  EXPECT_FALSE(is_personal_mail_domain("acme.com"));
  // The domain starts after the last @, trimmed and lowered. Without an @ the whole text comes
  // back, and with nothing after it an empty string.
  EXPECT_EQ(email_domain(" Ann@Sub@ACME.Com "), "acme.com");
  EXPECT_EQ(email_domain("no-at"), "no-at");
  EXPECT_EQ(email_domain("x@"), "");
}

TEST(Leads, AddNormalisesAndUpserts) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  auto id = add_lead(c, {"  Ann@ACME.com ", " Ann ", "Acme", std::nullopt, std::nullopt, "n"});
  ASSERT_TRUE(id.ok());
  // The same address in other capitals meets the stored row, so the id stays. An upsert must not
  // reset what the user has since chosen: only the name and company can change here.
  auto again = add_lead(c, {"ann@acme.COM", "", " Acme Ltd ", "other", "web", "m"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *id);
  auto list = list_leads(c);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  // Refers into the list read before the next lead is added, so the JSON below describes Ann's row
  // alone.
  const LeadDto& l = list->front();
  EXPECT_EQ(l.email, "ann@acme.com");
  EXPECT_EQ(l.name, "Ann");          // an empty name keeps the stored one
  EXPECT_EQ(l.company, "Acme Ltd");  // a new company replaces it
  EXPECT_EQ(l.pathway, "general");   // pathway, source, notes stay
  EXPECT_EQ(l.source, "manual");
  EXPECT_EQ(l.notes, "n");
  EXPECT_EQ(l.status, "new");

  auto bad = add_lead(c, {"no address", {}, {}, {}, {}, {}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(app_error_display(bad.error()), "That doesn't look like an email address.");
  // An empty pathway is stored as given; only an absent one becomes "general".
  ASSERT_TRUE(add_lead(c, {"bo@acme.com", {}, {}, "", {}, {}}).ok());
  EXPECT_EQ(text_of(c, "SELECT pathway FROM leads WHERE email='bo@acme.com'"), "");
  EXPECT_EQ(list_leads(c)->size(), 2u);
  // The text is compared whole, so key order matters, as does the difference between null and an
  // empty string. Only the id and creation time are taken from the record.
  EXPECT_EQ(rec::write_record_list(std::vector{l}).dump(),
            R"([{"id":)" + std::to_string(l.id) +
                R"(,"email":"ann@acme.com","name":"Ann","company":"Acme Ltd","pathway":"general",)"
                R"("status":"new","source":"manual","notes":"n","created_at":)" +
                std::to_string(l.created_at) +
                R"(,"agent_draft":"","agent_fit":"","agent_qualification":"","replied_at":null,)"
                R"("outcome":null,"country":null,"follow_up_at":null}])");
}

TEST(Leads, ImportCountsNewAddressesOnly) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  ASSERT_TRUE(add_lead(c, {"old@x.com", "Old", {}, {}, {}, {}}).ok());
  const std::vector<LeadInput> rows = {{"OLD@x.com", "Changed", "C"},
                                       {"no-at", {}, {}},
                                       {" New@Y.com ", " New ", std::nullopt},
                                       {"new@y.com", "Dup", {}}};
  // Of the four rows only the third is new. The first is already stored and keeps its name "Old",
  // where add_lead would have replaced it; the second is refused; the fourth repeats the third and
  // is skipped without being reported.
  auto n = import_leads(c, rows, std::nullopt, std::nullopt);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->inserted, 1);
  ASSERT_EQ(n->refused.size(), 1u);
  // Rows are counted from 1.
  EXPECT_EQ(n->refused[0].row, 2);
  EXPECT_EQ(text_of(c, "SELECT name FROM leads WHERE email='old@x.com'"), "Old");
  EXPECT_EQ(text_of(c,
                    "SELECT name || '/' || source || '/' || pathway FROM leads WHERE "
                    "email='new@y.com'"),
            "New/import/general");
  EXPECT_EQ(import_leads(c, {}, "p", "s")->inserted, 0);
}

// An address that is none never enters the book: searched for with others on the server it
// would fail their search too. add_lead refuses it; an import reports it by its row and
// keeps the rows around it.
TEST(Leads, AnAddressThatIsNoneIsRefusedEverywhereItComesIn) {
  struct Case {
    std::string email;
    const char* error;  // empty: accepted
  };
  // Where an address has several faults, the expected text fixes which is named. A missing @ comes
  // before a space ("no address"), a line break before a second @, and an empty name before an
  // empty domain ("@"). The NUL case gives its length, 14, because a plain literal would end at
  // the NUL and leave a valid address.
  const Case cases[] = {
      {"ann@acme.com\nbo@acme.com",
       "That doesn't look like an email address — it has a line break."},
      {"ann@acme.com\r", ""},  // trailing white space is trimmed
      {"ann\r@acme.com", "That doesn't look like an email address — it has a line break."},
      {std::string("ann@acme.com\0x", 14),
       "That doesn't look like an email address — it has a NUL character."},
      {"ann\t@acme.com", "That doesn't look like an email address — it has a control character."},
      {"ann lee@acme.com", "That doesn't look like an email address — it has a space."},
      {"ann\u00a0lee@acme.com", "That doesn't look like an email address — it has a space."},
      {"\"ann\"@acme.com", "That doesn't look like an email address — it has a quote."},
      {"Ann <ann@acme.com>", "That doesn't look like an email address — it has a space."},
      {"<ann@acme.com>", "That doesn't look like an email address — it has a “<”."},
      {"ann@acme.com,bo@acme.com", "That doesn't look like an email address — it has a “,”."},
      {"@acme.com", "That doesn't look like an email address — there is nothing before the @."},
      {"ann@", "That doesn't look like an email address — there is nothing after the @."},
      {"@", "That doesn't look like an email address — there is nothing before the @."},
      {"ann@bo@acme.com", "That doesn't look like an email address — it has more than one @."},
      {"ann@acme", "That doesn't look like an email address — its domain has no dot."},
      {"ann@acme..com", "That doesn't look like an email address — its domain is not a domain."},
      {"ann.@acme.com", "That doesn't look like an email address — its name has a misplaced dot."},
      {"no address", "That doesn't look like an email address."},
      {"o'brien+news@acme.co.uk", ""},
      {" Ann.Lee@Acme.COM ", ""},
      {"jörg@müller.de", ""},
  };
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  std::vector<LeadInput> rows;
  std::size_t good = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.email);
    auto added = add_lead(c, {tc.email, {}, {}, {}, {}, {}});
    if (*tc.error) {
      ASSERT_FALSE(added.ok());
      EXPECT_EQ(app_error_display(added.error()), tc.error);
    } else {
      EXPECT_TRUE(added.ok());
      ++good;
    }
    rows.push_back({tc.email, {}, {}});
  }
  EXPECT_EQ(good, 4u);
  // The accepted addresses differ once normalised, so four rows also show that no refused one was
  // stored.
  EXPECT_EQ(list_leads(c)->size(), 4u);
  // Emptied so that the import sees the accepted addresses as new; otherwise it would skip them
  // and insert 0.
  ASSERT_TRUE(c.execute("DELETE FROM leads").ok());

  auto imported = import_leads(c, rows, std::nullopt, std::nullopt);
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(imported->inserted, 4);
  std::size_t refused = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (!*cases[i].error) continue;
    SCOPED_TRACE(cases[i].email);
    // Stops the test before the index below could run past the end of a short list.
    ASSERT_LT(refused, imported->refused.size());
    const RefusedLead& r = imported->refused[refused++];
    // The row number counts accepted rows too: the second refusal is row 3, since row 2 is
    // accepted.
    EXPECT_EQ(r.row, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(r.error, cases[i].error);
  }
  // Catches refusals beyond those the table expects.
  EXPECT_EQ(refused, imported->refused.size());
  // The inner query sorts before the addresses are joined. "ann.lee" precedes "ann@" because a dot
  // sorts before an @.
  EXPECT_EQ(text_of(c,
                    "SELECT group_concat(email, ' ') FROM (SELECT email FROM leads ORDER BY "
                    "email)"),
            "ann.lee@acme.com ann@acme.com jörg@müller.de o'brien+news@acme.co.uk");
}

TEST(Leads, OutcomesAndFollowups) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  const auto lead = *add_lead(c, {"a@x.com", {}, {}, {}, {}, {}});
  // One running and one already stopped sequence, with touches in four states, show what a final
  // outcome changes. The lead id is written as 1, the first id in a fresh store.
  ASSERT_TRUE(c.execute_batch("INSERT INTO sequences (id, lead_id, pathway, status) VALUES "
                              "(1, 1, 'p', 'active'), (2, 1, 'p', 'stopped');"
                              "INSERT INTO sequence_touches (sequence_id, step, day_offset, "
                              "subject, body, status) VALUES (1,1,0,'s','b','sent'),"
                              "(1,2,0,'s','b','scheduled'),(1,3,0,'s','b','pending'),"
                              "(2,1,0,'s','b','failed')")
                  .ok());
  ASSERT_TRUE(set_lead_followup(c, lead, 1234).ok());

  ASSERT_TRUE(set_lead_outcome(c, lead, "interested").ok());
  // Joining with NULL gives NULL in SQL, so this one check shows that both columns are set.
  EXPECT_EQ(text_of(c, "SELECT outcome || follow_up_at FROM leads"), "interested1234");
  EXPECT_EQ(text_of(c, "SELECT status FROM sequences WHERE id=1"), "active");

  // The outcome is trimmed but not lowered, and the error shows the trimmed value.
  auto caps = set_lead_outcome(c, lead, " WON ");
  ASSERT_FALSE(caps.ok());
  EXPECT_EQ(app_error_display(caps.error()), "unknown lead outcome 'WON'");
  // A long value is echoed by its beginning only (code points, not bytes).
  for (const auto& [value, echo] :
       std::vector<std::pair<std::string, std::string>>{{std::string(10 << 20, 'A'), "AAAAAAAA…"},
                                                        {"überraschend", "überrasc…"},
                                                        {"wonderful", "wonderfu…"},
                                                        {"wonderfu", "wonderfu"}}) {
    // The echo holds eight code points: "wonderfu" fits and gets no ellipsis, "wonderful" is cut.
    // Eight bytes of "überraschend" would hold one letter fewer, as ü takes two.
    auto long_one = set_lead_outcome(c, lead, value);
    ASSERT_FALSE(long_one.ok());
    EXPECT_EQ(app_error_display(long_one.error()), "unknown lead outcome '" + echo + "'");
  }

  // Winning ends the outreach: the follow-up is cleared, and the active sequence becomes "replied"
  // while the stopped one keeps its state.
  ASSERT_TRUE(set_lead_outcome(c, lead, "  won ").ok());
  EXPECT_EQ(text_of(c, "SELECT outcome FROM leads"), "won");
  EXPECT_EQ(text_of(c, "SELECT follow_up_at FROM leads"), "<null>");
  EXPECT_EQ(text_of(c,
                    "SELECT group_concat(status, ',') FROM (SELECT status FROM sequences "
                    "ORDER BY id)"),
            "replied,stopped");
  // Every touch not yet sent is stopped, even the failed one in the sequence that had already
  // ended.
  EXPECT_EQ(text_of(c,
                    "SELECT group_concat(status, ',') FROM (SELECT status FROM "
                    "sequence_touches ORDER BY id)"),
            "sent,stopped,stopped,stopped");
  // The outcome has its own column and leaves the lead's status alone.
  EXPECT_EQ(text_of(c, "SELECT status FROM leads"), "new");

  ASSERT_TRUE(set_lead_outcome(c, lead, "").ok());
  EXPECT_EQ(text_of(c, "SELECT outcome FROM leads"), "<null>");

  auto zero = set_lead_followup(c, lead, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(app_error_display(zero.error()), "follow-up date is not valid");
  // Set again first, because winning had cleared the date and the reset after it would otherwise
  // prove nothing.
  ASSERT_TRUE(set_lead_followup(c, lead, 99).ok());
  ASSERT_TRUE(set_lead_followup(c, lead, std::nullopt).ok());
  EXPECT_EQ(text_of(c, "SELECT follow_up_at FROM leads"), "<null>");
}

// A rejection is recorded only when the reason has text; a note alone isn't enough. For a personal
// mail domain the domain stays NULL, since it says nothing about a company: gmail.com gives NULL,
// Acme.COM gives "acme.com". A blank note becomes NULL too.
TEST(Leads, DeleteRecordsRejectionsByDomainKind) {
  struct Case {
    const char* email;
    std::optional<std::string> reason, note;
    bool recorded;
    std::string domain, note_stored;
  };
  const Case cases[] = {
      {"ann@gmail.com", "spam", std::nullopt, true, "<null>", "<null>"},
      {"bob@Acme.COM", " not a fit ", "  too small ", true, "acme.com", "too small"},
      {"carl@acme.org", "   ", "x", false, "", ""},
      {"dora@acme.net", std::nullopt, std::nullopt, false, "", ""},
      {"eve@yahoo.fr", "no", " ", true, "<null>", "<null>"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.email);
    // A new store for each case keeps the sequence id at 1, which the touch insert below relies
    // on.
    MailStore store;
    auto g = store.lock();
    auto& c = g.conn();
    const auto id = *add_lead(c, {tc.email, {}, "Co", {}, {}, {}});
    ASSERT_TRUE(c.execute("UPDATE leads SET quor_lead_id='q1'").ok());
    ASSERT_TRUE(c.execute("INSERT INTO sequences (lead_id, pathway) VALUES (?1, 'p')", {id}).ok());
    ASSERT_TRUE(c.execute("INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, "
                          "body) VALUES (1, 1, 0, 's', 'b')")
                    .ok());
    ASSERT_TRUE(delete_lead(c, id, tc.reason, tc.note).ok());
    // Counts can't be negative, so a sum of 0 means all three tables are empty.
    EXPECT_EQ(*c.query_scalar<std::int64_t>("SELECT (SELECT COUNT(*) FROM leads) + (SELECT "
                                            "COUNT(*) FROM sequences) + (SELECT COUNT(*) FROM "
                                            "sequence_touches)"),
              0);
    auto rej = list_lead_rejections(c);
    ASSERT_TRUE(rej.ok());
    ASSERT_EQ(rej->size(), tc.recorded ? 1u : 0u);
    if (!tc.recorded) continue;
    EXPECT_EQ(rej->front().email, unicode_lower(tc.email));
    EXPECT_EQ(text_of(c, "SELECT domain FROM lead_rejections"), tc.domain);
    EXPECT_EQ(text_of(c, "SELECT note FROM lead_rejections"), tc.note_stored);
    // "Co", "q1" and 0 joined: the company and outside id survive the lead's deletion, and the
    // record starts as not pushed.
    EXPECT_EQ(text_of(c, "SELECT company || quor_lead_id || pushed FROM lead_rejections"), "Coq10");
    ASSERT_TRUE(undo_lead_rejection(c, rej->front().id).ok());
    EXPECT_TRUE(list_lead_rejections(c)->empty());
  }
}

TEST(Leads, DeleteOfAMissingLeadRecordsNothing) {
  MailStore store;
  auto g = store.lock();
  // A reason is given, so only the missing lead can keep a rejection from being recorded.
  ASSERT_TRUE(delete_lead(g.conn(), 42, "reason", std::nullopt).ok());
  EXPECT_TRUE(list_lead_rejections(g.conn())->empty());
}

TEST(Leads, FailedDeleteChangesNothing) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  const auto id = *add_lead(c, {"a@acme.com", {}, {}, {}, {}, {}});
  ASSERT_TRUE(c.execute("INSERT INTO sequences (lead_id, pathway) VALUES (?1, 'p')", {id}).ok());
  // Makes the deletion of the lead row itself fail, whatever delete_lead has done before it. The
  // trigger is temporary and belongs to this connection, the one delete_lead is given.
  ASSERT_TRUE(c.execute_batch("CREATE TEMP TRIGGER no_lead_delete BEFORE DELETE ON leads BEGIN "
                              "SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  auto r = delete_lead(c, id, "why", std::nullopt);
  ASSERT_FALSE(r.ok());
  // Each count has its own digit: 110 means one lead, one sequence and no rejection, so nothing
  // was left half done.
  EXPECT_EQ(*c.query_scalar<std::int64_t>("SELECT (SELECT COUNT(*) FROM leads) * 100 + (SELECT "
                                          "COUNT(*) FROM sequences) * 10 + (SELECT COUNT(*) FROM "
                                          "lead_rejections)"),
            110);
}

TEST(Pathways, KeysTemplatesAndAtomicReplace) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  // The key is trimmed and lowered, with the space turned into an underscore: both spellings give
  // "trade_buyers", and the second save overwrites the label, description and sort.
  ASSERT_TRUE(save_pathway(c, "  Trade Buyers ", " Trade ", " d ", 2).ok());
  ASSERT_TRUE(save_pathway(c, "trade buyers", "Trade 2", "", 1).ok());  // same row
  ASSERT_TRUE(save_pathway(c, "Äpfel", "Apples", "", 1).ok());
  for (auto [key, label] : {std::pair{"   ", "L"}, {"k", "  "}}) {
    auto r = save_pathway(c, key, label, "", 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_display(r.error()), "A pathway needs a name.");
  }
  auto list = list_pathways(c);
  ASSERT_TRUE(list.ok());
  // Both rows have sort 1, and "Apples" comes last, so the label doesn't break the tie.
  EXPECT_EQ(rec::write_record_list(*list).dump(),
            R"([{"key":"trade_buyers","label":"Trade 2","description":"","sort":1},)"
            R"({"key":"äpfel","label":"Apples","description":"","sort":1}])");

  const std::vector<TouchIn> five = {
      {1, 0, "a", "x"}, {2, 3, "b", "x"}, {3, 7, "c", "x"}, {4, 9, "d", "x"}, {5, 12, "e", "x"}};
  ASSERT_TRUE(save_outreach_templates(c, "trade_buyers", five).ok());
  // Templates may be saved under a key that has no pathway.
  ASSERT_TRUE(save_outreach_templates(c, "aaa_no_pathway", {{1, 0, "z", "z"}}).ok());
  // Saving replaces the whole series: three steps here and one under the other key make 4, where a
  // merge would leave 6. The steps go in as 3, 1, 2 and are listed in order.
  ASSERT_TRUE(save_outreach_templates(c, "trade_buyers",
                                      {{3, 0, "c", "x"}, {1, 0, "a", "x"}, {2, 0, "b", "x"}})
                  .ok());
  auto templates = list_outreach_templates(c);
  ASSERT_TRUE(templates.ok());
  ASSERT_EQ(templates->size(), 4u);
  EXPECT_EQ((*templates)[0].pathway_key, "aaa_no_pathway");
  EXPECT_EQ((*templates)[1].step, 1);
  EXPECT_EQ((*templates)[3].step, 3);

  // A repeated step fails and keeps the series as it was.
  auto dup = save_outreach_templates(c, "trade_buyers", {{1, 0, "n", "n"}, {1, 0, "m", "m"}});
  ASSERT_FALSE(dup.ok());
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message.
  EXPECT_EQ(app_error_display(dup.error()).rfind("database error: UNIQUE constraint failed", 0),
            0u);
  EXPECT_EQ(list_outreach_templates(c)->size(), 4u);

  // Deleting compares the key as given and succeeds even when nothing matches, so callers must
  // pass the stored key.
  ASSERT_TRUE(delete_pathway(c, "Trade Buyers").ok());  // not normalised: nothing
  EXPECT_EQ(list_pathways(c)->size(), 2u);
  ASSERT_TRUE(delete_pathway(c, "trade_buyers").ok());
  EXPECT_EQ(list_pathways(c)->size(), 1u);
  // The pathway's three templates go with it; the one under the other key stays.
  EXPECT_EQ(list_outreach_templates(c)->size(), 1u);
}

}  // namespace
}  // namespace qd
