// The lead synchronisation against the fake services and a real store: the pull with its
// suppression, the stage and rejection reports, client promotion and outreach statuses.
#include "integrations/quor/lead_sync.hpp"

#include <gtest/gtest.h>

#include <future>

#include "integrations/quor/lead_pull.hpp"
#include "integrations/quor/lead_reports.hpp"
#include "integrations/quor/quor_fixture.hpp"
#include "support/base64.hpp"
#include "support/echo_forms.hpp"

namespace qd {
namespace {

using nlohmann::json;
using test::QuorFake;

// Builds a lead row carrying the two flags the pull filters on, so a test spells out just what
// differs. `more` is merged last and at the top level: a key given there replaces the one set
// here, nested objects included.
json released(const std::string& id, const json& contact, json more = json::object()) {
  json l = {{"id", id},
            {"public_contact", contact},
            {"outreach_ready", true},
            {"released_to_outreach", true}};
  l.update(more);
  return l;
}

class QuorSync : public test::QuorFixture {
 protected:
  // The base SetUp runs first because `fake` is used right after it. Both tables start as empty
  // lists, which the sync can read, so a test that is not about suppressions still gets past the
  // do-not-contact check.
  void SetUp() override {
    test::QuorFixture::SetUp();
    fake.set_table(QuorFake::kAgentsHost, "suppressions", json::array());
    fake.set_table(QuorFake::kAgentsHost, "leads", json::array());
  }

  Result<QuorSyncResult> sync() { return test::run_task(quor_sync(ctx())); }

  // Turns the record into JSON by way of its text, so comparisons ignore key order. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value. On a failed run it returns
  // null, and the caller's comparison then fails too instead of reading a missing result.
  json counts(const Result<QuorSyncResult>& r) {
    EXPECT_TRUE(r.ok()) << app_error_display(r.error());
    return r.ok() ? json::parse(rec::write_record(*r).dump()) : json();
  }

  // Runs set-up SQL under the database lock, which is released on return and so is free again
  // before a sync starts. A failing ASSERT leaves this helper but not the test that called it.
  void exec(const std::string& sql) {
    auto g = db->lock();
    auto r = g->conn().execute_batch(sql);
    ASSERT_TRUE(r.ok()) << app_error_display(r.error()) << "\n" << sql;
  }

  // Every imported column of every lead, "-" for NULL.
  std::vector<std::string> lead_rows() {
    // In SQL, joining anything to NULL with || gives NULL, so one unset column would blank the
    // whole row without the COALESCE. The "-" also keeps NULL apart from an empty string, which
    // the import tests depend on.
    std::string cols;
    for (const char* c : {"email", "name", "company", "pathway", "status", "source", "quor_lead_id",
                          "agent_draft", "agent_fit", "agent_qualification", "country"})
      cols += std::string(cols.empty() ? "" : " || '|' || ") + "COALESCE(" + c + ", '-')";
    return rows("SELECT " + cols + " FROM leads ORDER BY id");
  }

  // The fake records a request's body as base64, so it has to be decoded before it can be compared
  // as JSON.
  static json body_of(const json& request) {
    return json::parse(test::b64_decode(request["body_b64"].get<std::string>()));
  }
};

TEST_F(QuorSync, WithoutConnectionsNothingIsAskedAndEveryCountIsZero) {
  EXPECT_EQ(counts(sync()),
            json::parse(R"({"pulled":0,"suppressed":0,"promoted":0,"statuses":0})"));
  // Zero counts alone could also come from empty lists; the request count shows that no service
  // was contacted.
  EXPECT_EQ(fake.request_count(), 0u);
  // Four different values compared as text pin both the field names and their order, and would
  // show two counts that had been swapped.
  EXPECT_EQ(rec::write_record(QuorSyncResult{1, 2, 3, 4}).dump(),
            R"({"pulled":1,"suppressed":2,"promoted":3,"statuses":4})");
}

// The import fails closed: as long as the suppressions cannot be read and decoded in full, no lead
// may come in.
TEST_F(QuorSync, NoImportWithoutTheDoNotContactList) {
  connect("agents");
  fake.set_table(QuorFake::kAgentsHost, "leads",
                 json::array({released("l1", {{"email", "a@b.com"}})}));
  const std::string refusal =
      "Couldn't read the QuorAgents do-not-contact list — refusing to import leads without it.";
  // Three ways for the list to be unusable: an error status even though its body is a valid empty
  // list, an object in place of a list, and a row whose domain is a number. They share one refusal
  // text, so the user sees the same reason each time.
  for (const json& route : {json{{"status", 503}, {"body", "[]"}},
                            json{{"status", 200}, {"body", "{\"company\":\"x\"}"}},
                            json{{"status", 200}, {"body", "[{\"domain\":5}]"}}}) {
    SCOPED_TRACE(route.dump());
    fake.answer("GET agents.test/rest/v1/suppressions", route);
    auto r = sync();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, refusal);
    // The suppressions are fetched before the leads, so a refusal means the lead list was not even
    // asked for.
    EXPECT_TRUE(fake.requests("GET", "/rest/v1/leads").empty());
  }
  // With the set answers gone, the fake serves the empty suppressions table from SetUp. An empty
  // list that was read properly is no obstacle, and the waiting lead is imported.
  fake.clear_answers();
  EXPECT_EQ(counts(sync())["pulled"], 1);
  EXPECT_EQ(rows("SELECT email FROM leads"), std::vector<std::string>{"a@b.com"});
}

TEST_F(QuorSync, PullSuppressesAndImports) {
  connect("agents");
  // One rejection names an address in mixed case, the other has an empty address and a domain.
  // They should stop 00a5 and 00a6, the first only if case is ignored.
  exec(
      "INSERT INTO lead_rejections (email, domain, reason) VALUES ('Old@Gone.example', NULL, "
      "'x');"
      "INSERT INTO lead_rejections (email, domain, reason) VALUES ('', 'banned.example', 'y');");
  // Domain and company carry stray spaces and capitals, so they match only after trimming and case
  // folding. The last row is blank in both columns and must match nothing: taken literally, its
  // empty company would suppress leads that have none, such as 00a3 and 00aa.
  fake.set_table(QuorFake::kAgentsHost, "suppressions",
                 json::array({{{"domain", "  Blocked.Example "}, {"company", nullptr}},
                              {{"company", "  ACME Foods "}},
                              {{"domain", ""}, {"company", "   "}}}));
  fake.set_table(
      QuorFake::kAgentsHost, "leads",
      json::array({
          released("00a1", {{"email", " Ana@Shop.Example "}, {"name", " Ana "}},
                   {{"company", " Shop Ltd "},
                    {"country", " France "},
                    {"buyer_type", "Retail"},
                    {"draft_message", " Hello "},
                    {"fit_reason", " fits "},
                    {"qualification", {{"score", 3}, {"notes", {"a", "b"}}}}}),
          released("00a2", {{"email", "x@blocked.example"}}),      // domain
          released("00a3", {{"email", "x@sub.blocked.example"}}),  // a sub-domain passes
          released("00a4", {{"email", "y@foods.example"}}, {{"company", " acme foods  "}}),
          released("00a5", {{"email", "OLD@gone.example"}}),  // rejected before
          released("00a6", {{"email", "z@banned.example"}}),  // rejected domain
          released("00a7", "plain text"),                     // no address
          released("00a8", {{"email", "no-at-sign"}}),
          released("00ab", {{"email", "ann\n@shop.example"}}),  // no address either
          released("00ac", {{"email", "\"a b\"@shop.example"}}),
          released("00a9", {{"name", "Nameless"}}),
          released("00aa", {{"email", "bulk@buyer.example"}},
                   {{"buyer_type", "Private Label / Bulk"}, {"qualification", "good"}}),
      }));
  // Of the twelve leads, 00a1, 00a3 and 00aa are imported, and 00a2, 00a4, 00a5 and 00a6 are
  // suppressed. The other five have no usable address and appear in neither count, so the two
  // figures need not add up to the length of the list.
  EXPECT_EQ(counts(sync()),
            json::parse(R"({"pulled":3,"suppressed":4,"promoted":0,"statuses":0})"));
  // Texts are trimmed and the address is lowercased. Fields the service left out are stored as
  // empty strings on a new lead, not as NULL, hence the gaps without "-". The qualification is
  // kept as JSON text, which is why the plain string "good" still has its quotes and the object's
  // keys come out sorted.
  EXPECT_EQ(lead_rows(), (std::vector<std::string>{
                             "ana@shop.example|Ana|Shop Ltd|general|new|quoragents|00a1|Hello|fits|"
                             "{\"notes\":[\"a\",\"b\"],\"score\":3}|France",
                             "x@sub.blocked.example|||general|new|quoragents|00a3||||",
                             "bulk@buyer.example|||bulk|new|quoragents|00aa|||\"good\"|"}));
  auto asked = fake.requests("GET", "/rest/v1/leads");
  ASSERT_EQ(asked.size(), 1u);
  // The release filter is part of the request itself, so leads not released to outreach are left
  // out by the service. Changing the columns asked for means changing this text as well.
  EXPECT_EQ(asked[0]["query"],
            "outreach_ready=eq.true&released_to_outreach=eq.true&select=id,company,country,"
            "buyer_type,public_contact,pathway,draft_message,fit_reason,qualification");
  EXPECT_EQ(fake.requests("GET", "/rest/v1/suppressions")[0]["query"], "select=company,domain");
}

// An address already in the store is updated rather than inserted again, and what the user has
// built up on that lead wins over the incoming values in several columns.
TEST_F(QuorSync, ImportUpdatesTheLeadOfTheAddressWhateverItsCase) {
  connect("agents");
  // Two stored leads share the address apart from case. The one with the lower id takes the update
  // and the other has to stay as it is.
  exec(
      "INSERT INTO leads (email, name, company, pathway, status, source, agent_draft, "
      "agent_qualification, quor_lead_id) VALUES ('Ana@Shop.Example', 'Ana', 'Shop', 'plp', "
      "'in_sequence', 'manual', 'old draft', 'old q', 'old-id');"
      "INSERT INTO leads (email, pathway) VALUES ('ANA@SHOP.EXAMPLE', 'general');");
  fake.set_table(
      QuorFake::kAgentsHost, "leads",
      json::array({released("0b1", {{"email", "ana@shop.example"}, {"name", ""}},
                            {{"pathway", "bulk"},
                             {"company", "New Co"},
                             {"qualification", nullptr},
                             {"draft_message", "new draft"}}),
                   released("0b2", {{"email", "twice@x.example"}}, {{"fit_reason", "first"}}),
                   released("0b3", {{"email", "Twice@X.example"}}, {{"country", "UK"}})}));
  // Updates count as pulled too: three leads arrive, but they touch just two rows.
  EXPECT_EQ(counts(sync())["pulled"], 3);
  // On the first row the company, draft and lead id are replaced, while the pathway, status and
  // source stay. An empty name, a null qualification and an absent country leave the old values,
  // NULL included. The last row was inserted by 0b2 and then updated by 0b3 in the same run: it
  // takes the new id and country and keeps the fit reason "first".
  EXPECT_EQ(lead_rows(),
            (std::vector<std::string>{
                "Ana@Shop.Example|Ana|New Co|plp|in_sequence|manual|0b1|new draft|-|old q|-",
                "ANA@SHOP.EXAMPLE|-|-|general|new|-|-|-|-|-|-",
                "twice@x.example|||general|new|quoragents|0b3||first||UK"}));
}

TEST_F(QuorSync, AnUndecodableLeadListImportsNothing) {
  connect("agents");
  // The second lead has no id. The list is decoded as a whole before anything is written, so the
  // sound lead ahead of it is not imported either.
  fake.set_table(QuorFake::kAgentsHost, "leads",
                 json::array({released("0c1", {{"email", "a@b.example"}}),
                              json{{"public_contact", {{"email", "c@d.example"}}},
                                   {"outreach_ready", true},
                                   {"released_to_outreach", true}}}));
  auto r = sync();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "invalid type: null, expected a string");
  EXPECT_TRUE(rows("SELECT email FROM leads").empty());

  // The body is 170 characters long and the message quotes the first 160, so a long error page
  // cannot flood the text shown to the user.
  fake.answer("GET agents.test/rest/v1/leads", {{"status", 403}, {"body", std::string(170, 'e')}});
  auto refused = sync();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text,
            "QuorAgents wouldn't return your leads (403 Forbidden). " + std::string(160, 'e'));
}

// An accepted answer that is no JSON and quotes the request's access token (in a string the
// parser reads to its end): the reader's message names the fault, not what it read.
TEST_F(QuorSync, AnAcceptedAnswerQuotingTheTokenIsNotQuoted) {
  connect("agents");
  fake.answer("GET agents.test/rest/v1/leads", {{"status", 200},
                                                {"echo", {{"field", "authorization"}}},
                                                {"body", "\"token {echo} accepted"}});
  auto r = sync();
  ASSERT_FALSE(r.ok());
  const std::string& text = r.error().text;
  EXPECT_TRUE(text.starts_with("[json.exception.parse_error.101] parse error")) << text;
  EXPECT_TRUE(text.ends_with("invalid string: missing closing quote")) << text;
  const auto echoes = fake.echoes();
  // Proves that the answer really carried the authorization value. Without an echo the searches
  // below would pass with nothing to find.
  ASSERT_EQ(echoes.size(), 1u);
  std::vector<std::string> tokens;
  // The state is held in a named variable because items() merely refers to the JSON it walks,
  // which must outlive the loop.
  const json state = fake.state();
  for (const auto& [token, sid] : state["hosts"][QuorFake::kAgentsHost]["tokens"].items())
    tokens.push_back(token);
  // An empty token list would make the loop below check nothing.
  ASSERT_FALSE(tokens.empty());
  for (const auto& token : tokens) {
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    EXPECT_EQ(test::shown_piece(text, token, echoes[0]), "") << text;
  }
}

// A lead whose free-form details nest 30,000 levels (about 150 KB) is refused as the list is
// read: nothing imported, and the process lives on.
TEST_F(QuorSync, ALeadNestedThirtyThousandLevelsDeepIsRefused) {
  connect("agents");
  // Opening brackets followed by as many closing ones: well-formed JSON, so the refusal can come
  // from the depth alone and not from a syntax error.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');
  // Both fields accept free-form JSON, so the depth limit has to hold for each of them.
  for (const char* field : {"qualification", "public_contact"}) {
    SCOPED_TRACE(field);
    const std::string lead = std::string(R"({"id":"0d1","outreach_ready":true,)") +
                             R"("released_to_outreach":true,"company":"Deep",")" + field +
                             "\":" + deep + "}";
    // The answer is set as raw text, with a sound lead in front of the deep one. That lead must
    // not be stored, since the refusal covers the whole list.
    fake.answer(
        "GET agents.test/rest/v1/leads",
        {{"status", 200},
         {"body", "[" + released("0d0", {{"email", "a@b.example"}}).dump() + "," + lead + "]"}});
    auto r = sync();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "nested deeper than 128 levels");
    EXPECT_TRUE(rows("SELECT email FROM leads").empty());
  }
}

// A released lead's texts keep the limits a calendar's do (cut on a character boundary, no
// NUL); a qualification too long to keep whole is left out, and a lead whose id or address is
// too long is not imported.
TEST_F(QuorSync, LeadFieldsAreKeptWithinLimits) {
  connect("agents");
  // 14 MB, with a two-byte letter where the cut falls.
  const std::string draft = std::string(65535, 'd') + "\xC3\xA9" + std::string(14'000'000, 'd');
  // The first lead breaks a limit in nearly every text yet is kept, with its fields shortened. The
  // other two are dropped: an id or address that has been cut would point at something else, so
  // neither can be shortened.
  fake.set_table(
      QuorFake::kAgentsHost, "leads",
      json::array({
          released("0e1", {{"email", "big@draft.example"}, {"name", std::string("A\0na", 4)}},
                   {{"draft_message", draft},
                    {"fit_reason", std::string(5000, 'f')},
                    {"company", std::string(2000, 'c')},
                    {"country", " " + std::string(1100, 'k')},
                    {"pathway", std::string("\0", 1) + std::string(3000, 'p')},
                    {"qualification", {{"notes", std::string(70000, 'q')}}}}),
          released(std::string(1025, 'i'), {{"email", "long-id@x.example"}}),
          released("0e3", {{"email", std::string(1100, 'a') + "@x.example"}}),
      }));
  EXPECT_EQ(counts(sync())["pulled"], 1);
  // The draft is measured as a BLOB to count bytes; length() of a text counts characters. The
  // country shows that trimming comes before cutting: cut first, " " plus 1,100 letters would
  // leave 1,023 instead of 1,024. The qualification ends up empty because part of a JSON text
  // would no longer parse.
  EXPECT_EQ(rows("SELECT email || '|' || name || '|' || length(CAST(agent_draft AS BLOB)) || '|' "
                 "|| substr(agent_draft, 1, 2) || '|' || length(agent_fit) || '|' || "
                 "length(company) || '|' || length(country) || '|' || length(pathway) || '|' "
                 "|| COALESCE(agent_qualification, '-') FROM leads"),
            std::vector<std::string>{"big@draft.example|Ana|65535|dd|4096|1024|1024|1024|"});
  // Searching the BLOB looks at the raw bytes, whereas SQLite's length() of a text stops at the
  // first NUL.
  EXPECT_EQ(rows("SELECT instr(CAST(pathway AS BLOB), x'00') FROM leads"),
            std::vector<std::string>{"0"});
}

// A rejection that cannot be looked up ends the run: importing the lead could bring back
// someone the user rejected. What was written before stays.
TEST_F(QuorSync, FailingRejectionLookupEndsTheRunKeepingEarlierLeads) {
  connect("agents");
  // Swaps the rejections table for a view that works until the first lead is stored. Its WHERE
  // evaluates json(s.x), which accepts '1'; the trigger then sets x to 'not json', and from there
  // SQLite raises an error on a lookup. So the first lead's check succeeds and the second one's
  // fails within the same run.
  exec(
      "DROP TABLE lead_rejections;"
      "CREATE TABLE rejection_rows (email TEXT, domain TEXT);"
      "INSERT INTO rejection_rows VALUES ('second@b.example', NULL);"
      "CREATE TABLE lookup_state (x TEXT);"
      "INSERT INTO lookup_state VALUES ('1');"
      "CREATE VIEW lead_rejections AS SELECT r.email AS email, r.domain AS domain "
      "FROM rejection_rows r, lookup_state s WHERE json(s.x) IS NOT NULL;"
      "CREATE TRIGGER break_lookup AFTER INSERT ON leads BEGIN "
      "UPDATE lookup_state SET x = 'not json'; END;");
  fake.set_table(QuorFake::kAgentsHost, "leads",
                 json::array({released("0d1", {{"email", "first@a.example"}}),
                              released("0d2", {{"email", "second@b.example"}})}));
  auto r = sync();
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix: the kind of error is fixed here, while SQLite's own
  // wording may vary.
  EXPECT_EQ(app_error_display(r.error()).rfind("database error: ", 0), 0u) << r.error().text;
  // Leads are written one by one, with no transaction around the run that would take the first one
  // back.
  EXPECT_EQ(rows("SELECT email FROM leads"), std::vector<std::string>{"first@a.example"});
}

TEST(QuorPathway, ChosenFromBuyerTypeAndCountry) {
  // An empty optional stands for a field the service did not give, which is different from the
  // blank texts used in some cases.
  struct Case {
    std::optional<std::string> pathway, buyer_type, country;
    const char* want;
  };
  // A pathway given by the service wins and is kept as written, spaces included, unless it is
  // blank. Otherwise the buyer type decides, in English or French and in either case: "VRAC" gives
  // bulk and "Embouteilleur régional" gives plp even with a country set. The country matters just
  // in combination with a buyer type: "Deli" in the United Kingdom is uk, but an empty type with
  // "UK" stays general.
  const Case cases[] = {
      {std::nullopt, "Private Label / Bulk", std::nullopt, "bulk"},
      {std::nullopt, "Co-Packer", std::nullopt, "plp"},
      {std::nullopt, "Embouteilleur régional", "France", "plp"},
      {std::nullopt, "VRAC", std::nullopt, "bulk"},
      {std::nullopt, "Farm shop", "Royaume-Uni", "uk"},
      {std::nullopt, "Deli", "United Kingdom", "uk"},
      {std::nullopt, "Retail", "France", "general"},
      {std::nullopt, "DÉTAILLANT spécialisé", "england", "uk"},
      {std::nullopt, "", "UK", "general"},
      {std::nullopt, std::nullopt, std::nullopt, "general"},
      {"  ", "bulk", std::nullopt, "bulk"},
      {" custom ", "bulk", std::nullopt, " custom "},
  };
  for (const Case& c : cases) {
    AgentLead l;
    l.id = "x";
    l.pathway = c.pathway;
    l.buyer_type = c.buyer_type;
    l.country = c.country;
    EXPECT_EQ(agent_lead_pathway(l), c.want) << c.buyer_type.value_or("-");
  }
}

// Two formats are in use: whole seconds ending in Z, and a form ending in +00:00 that adds a
// fraction when there is one.
TEST(QuorTimes, TextsOfTheReports) {
  EXPECT_EQ(utc_seconds_text(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_seconds_text(1'700'000'000), "2023-11-14T22:13:20Z");
  // 2000 is a leap year although it is a century, because it divides by 400. The next value is the
  // first second after the year 9999 and needs a five-digit year.
  EXPECT_EQ(utc_seconds_text(951'782'400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utc_seconds_text(253'402'300'800), "10000-01-01T00:00:00Z");
  using std::chrono::system_clock;
  const auto t = system_clock::time_point(std::chrono::seconds(1'700'000'000));
  EXPECT_EQ(rfc3339_utc(t), "2023-11-14T22:13:20+00:00");
  // The fraction has three, six or nine digits, whichever is the shortest that loses nothing: 120
  // ms gives .120, 5 µs gives .000005 and 7 ns gives .000000007.
  EXPECT_EQ(rfc3339_utc(t + std::chrono::milliseconds(120)), "2023-11-14T22:13:20.120+00:00");
  EXPECT_EQ(rfc3339_utc(t + std::chrono::microseconds(5)), "2023-11-14T22:13:20.000005+00:00");
  EXPECT_EQ(rfc3339_utc(t + std::chrono::nanoseconds(7)), "2023-11-14T22:13:20.000000007+00:00");
}

// No value means there is nothing to report. The touch count matters for in_sequence, which
// becomes "contacted" from the first sent touch, whereas a bounced lead is lost even after four.
// Statuses are matched with their exact case.
TEST(QuorStages, DerivedFromStatusAndTouches) {
  EXPECT_EQ(pipeline_stage_for_lead("booked", 0), "meeting");
  EXPECT_EQ(pipeline_stage_for_lead("replied", 0), "replied");
  EXPECT_EQ(pipeline_stage_for_lead("bounced", 4), "lost");
  EXPECT_EQ(pipeline_stage_for_lead("in_sequence", 1), "contacted");
  EXPECT_EQ(pipeline_stage_for_lead("in_sequence", 0), std::nullopt);
  EXPECT_EQ(pipeline_stage_for_lead("Booked", 0), std::nullopt);
}

TEST_F(QuorSync, StagesAreReportedOnceEach) {
  connect("agents");
  // Lead 1 has a sequence but no sent touch yet, lead 4 did not come from the agents service, and
  // lead 5 has an id that cannot go into a request. Leads 2, 3 and 6 are left to report.
  exec(
      "INSERT INTO leads (id, email, status, source, quor_lead_id) VALUES "
      "(1, 'a@x.example', 'in_sequence', 'quoragents', 'aa-01'),"
      "(2, 'b@x.example', 'booked', 'quoragents', 'aa-02'),"
      "(3, 'c@x.example', 'bounced', 'quoragents', 'aa-03'),"
      "(4, 'd@x.example', 'replied', 'manual', 'aa-04'),"
      "(5, 'e@x.example', 'replied', 'quoragents', 'Gg 05'),"
      "(6, 'f@x.example', 'replied', 'quoragents', 'aa-06');"
      "INSERT INTO sequences (id, lead_id, pathway) VALUES (1, 1, 'general');"
      "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, status) "
      "VALUES (1, 1, 0, 's', 'b', 'pending');");
  // The answer is tied to one lead's query, so the reports for the other leads still reach the
  // normal table.
  fake.answer("PATCH agents.test/rest/v1/leads?id=eq.aa-06", {{"status", 500}, {"body", "oops"}});
  EXPECT_TRUE(sync().ok());
  auto patches = fake.requests("PATCH", "/rest/v1/leads");
  ASSERT_EQ(patches.size(), 3u);  // booked, bounced and the refused one; nothing for lead 1
  EXPECT_EQ(patches[0]["query"], "id=eq.aa-02");
  EXPECT_EQ(patches[0]["headers"]["Prefer"], "return=minimal");
  const json first = body_of(patches[0]);
  EXPECT_EQ(first["pipeline_stage"], "meeting");
  EXPECT_EQ(first["outreach"], json::parse(R"({"sent":0,"reported_by":"durideda",)"
                                           R"("stage_at":"2023-11-14T22:13:20+00:00"})"));
  EXPECT_EQ(body_of(patches[1])["pipeline_stage"], "lost");
  // The pushed stage is stored after the service accepts the report. Lead 6 was refused and stays
  // unset, and that is what makes the next run try it again.
  EXPECT_EQ(rows("SELECT id || ':' || COALESCE(quor_pushed_stage, '-') FROM leads ORDER BY id"),
            (std::vector<std::string>{"1:-", "2:meeting", "3:lost", "4:-", "5:-", "6:-"}));
  // A failed report costs a log line, not the run. The malformed id is refused before a request is
  // built, which is why three patches were sent and not four.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "quor: couldn't report Gg 05 — refusing a malformed QuorAgents lead id",
                "quor: couldn't report aa-06 — QuorAgents wouldn't record progress (500 Internal "
                "Server Error). oops"}));

  // The first touch goes out: lead 1 is now contacted, reported once.
  exec("UPDATE sequence_touches SET status = 'sent', sent_at = 1699990000");
  fake.clear_answers();
  EXPECT_TRUE(sync().ok());
  EXPECT_TRUE(sync().ok());
  patches = fake.requests("PATCH", "/rest/v1/leads");
  ASSERT_EQ(patches.size(), 3u + 2u);  // lead 1 "contacted" and lead 6 again, then nothing
  EXPECT_EQ(patches[3]["query"], "id=eq.aa-01");
  EXPECT_EQ(body_of(patches[3])["pipeline_stage"], "contacted");
  EXPECT_EQ(body_of(patches[3])["outreach"]["sent"], 1);
  EXPECT_EQ(rows("SELECT quor_pushed_stage FROM leads WHERE id IN (1, 6) ORDER BY id"),
            (std::vector<std::string>{"contacted", "replied"}));
}

TEST_F(QuorSync, RejectionsArePushedFiftyARun) {
  connect("agents");
  std::string sql;
  // Sixty rejections are ten more than one run sends. The first has a NULL note, and the two rows
  // added after the loop have an empty and a NULL lead id, so there is no remote lead to report
  // them to.
  for (int i = 0; i < 60; ++i)
    sql += "INSERT INTO lead_rejections (email, reason, note, quor_lead_id) VALUES ('r" +
           std::to_string(i) + "@x.example', 'not a fit', " + (i == 0 ? "NULL" : "'n'") + ", 'f" +
           std::to_string(i) + "');";
  sql += "INSERT INTO lead_rejections (email, reason, quor_lead_id) VALUES ('m@x', 'r', '');";
  sql += "INSERT INTO lead_rejections (email, reason) VALUES ('n@x', 'r');";
  exec(sql);
  EXPECT_TRUE(sync().ok());
  auto patches = fake.requests("PATCH", "/rest/v1/leads");
  ASSERT_EQ(patches.size(), 50u);
  EXPECT_EQ(patches[0]["query"], "id=eq.f0");
  // The NULL note is sent as an empty string.
  EXPECT_EQ(body_of(patches[0]),
            json::parse(R"({"pipeline_stage":"rejected","outreach":{"rejected_by_outreach":true,)"
                        R"("reason":"not a fit","note":"","at":1700000000}})"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM lead_rejections WHERE pushed = 1"),
            std::vector<std::string>{"50"});
  EXPECT_TRUE(sync().ok());
  // The second run sends the ten left over, 50 + 10 = 60, and the third sends nothing because
  // `pushed` marks the rows already reported. The two rows without a lead id are not sent in any
  // of the runs.
  EXPECT_EQ(fake.requests("PATCH", "/rest/v1/leads").size(), 60u);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM lead_rejections WHERE pushed = 1"),
            std::vector<std::string>{"60"});
  EXPECT_TRUE(sync().ok());
  EXPECT_EQ(fake.requests("PATCH", "/rest/v1/leads").size(), 60u);
}

TEST_F(QuorSync, RepliedLeadsBecomeClientsWithTheirOutreachStatus) {
  connect("engine");
  // The client for lead 1 already exists on the service, so that lead must be linked to it and not
  // created again.
  fake.set_table(
      QuorFake::kEngineHost, "clients",
      json::array({{{"id", "c-known"}, {"org_id", "org-1"}, {"email", "k+1@é.example"}}}));
  // Leads 1 to 3 qualify for promotion. Lead 4 replied but its outcome is lost. Lead 5 already has
  // a client id, so it needs no lookup and just has its status sent.
  exec(
      "INSERT INTO leads (id, email, name, company, status, pathway) VALUES "
      "(1, 'k+1@é.example', 'Kim', 'Known', 'replied', 'uk'),"
      "(2, 'new@x.example', 'Nia', 'New Co', 'booked', 'plp'),"
      "(3, 'solo@x.example', NULL, NULL, 'replied', 'general'),"
      "(4, 'lost@x.example', 'L', 'L', 'replied', 'general'),"
      "(5, 'old@x.example', 'O', 'O', 'in_sequence', 'bulk');"
      "UPDATE leads SET outcome = 'lost' WHERE id = 4;"
      "UPDATE leads SET remote_id = 'c-old' WHERE id = 5;"
      "INSERT INTO sequences (id, lead_id, pathway) VALUES (1, 1, 'uk'), (2, 2, 'plp');"
      "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, status, "
      "sent_at) VALUES (1, 1, 0, 's', 'b', 'sent', 1699000000), (1, 2, 3, 's', 'b', 'sent', "
      "1699500000), (1, 3, 6, 's', 'b', 'pending', NULL), (2, 1, 0, 's', 'b', 'sent', "
      "1699100000);");
  // Promoted counts created clients: leads 2 and 3, but not lead 1, which was matched to an
  // existing one. Statuses go out for the four leads that now have a client id: 1, 2, 3 and 5.
  EXPECT_EQ(counts(sync()),
            json::parse(R"({"pulled":0,"suppressed":0,"promoted":2,"statuses":4})"));

  auto lookups = fake.requests("GET", "/rest/v1/clients");
  ASSERT_EQ(lookups.size(), 3u);
  // The plus sign has to be sent as %2B, since a bare + in a query can be read as a space and the
  // lookup would miss the client. The é goes out as its two UTF-8 bytes.
  EXPECT_EQ(lookups[0]["query"], "org_id=eq.org-1&email=eq.k%2B1@%C3%A9.example&select=id");
  auto created = fake.requests("POST", "/rest/v1/clients");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["headers"]["Prefer"], "return=representation");
  EXPECT_EQ(body_of(created[0]), json::parse(R"({"org_id":"org-1","name":"New Co","contact":"Nia",)"
                                             R"("email":"new@x.example","source":"outreach"})"));
  // Lead 3 has neither company nor name, so the address serves as the client's name and the
  // contact is empty.
  EXPECT_EQ(body_of(created[1])["name"], "solo@x.example");
  EXPECT_EQ(body_of(created[1])["contact"], "");
  const auto clients = rows("SELECT id || ':' || COALESCE(remote_id, '-') FROM leads ORDER BY id");
  EXPECT_EQ(clients[0], "1:c-known");
  EXPECT_EQ(clients[3], "4:-");
  EXPECT_EQ(clients[4], "5:c-old");

  auto statuses = fake.requests("POST", "/rest/v1/outreach_status");
  ASSERT_EQ(statuses.size(), 4u);
  // With merge-duplicates, the conflict column turns the insert into an update of the client's
  // existing row, so sending the status on each run does not pile up rows.
  EXPECT_EQ(statuses[0]["query"], "on_conflict=client_id");
  EXPECT_EQ(statuses[0]["headers"]["Prefer"], "resolution=merge-duplicates,return=minimal");
  // Statuses are looked up by client id, so the checks do not depend on the order in which they
  // were sent.
  std::map<std::string, json> by_client;
  for (const auto& s : statuses) by_client[body_of(s)["client_id"]] = body_of(s);
  // Two of the three touches count, as the third is still pending. The later one, 1699500000, is
  // 2023-11-09T03:20:00Z and also serves as the reply time.
  EXPECT_EQ(by_client["c-known"],
            json::parse(R"({"org_id":"org-1","client_id":"c-known","pathway":"uk",)"
                        R"("status":"replied","touches_sent":2,)"
                        R"("last_touch_at":"2023-11-09T03:20:00Z",)"
                        R"("replied_at":"2023-11-09T03:20:00Z",)"
                        R"("updated_at":"2023-11-14T22:13:20Z"})"));
  // The service chose this client's id, so it is read back from the stored lead. A booked lead has
  // no reply time, though its last touch is known.
  const json booked = by_client[rows("SELECT remote_id FROM leads WHERE id = 2")[0]];
  EXPECT_EQ(booked["status"], "booked");
  EXPECT_EQ(booked["touches_sent"], 1);
  EXPECT_EQ(booked["last_touch_at"], "2023-11-04T12:13:20Z");
  EXPECT_TRUE(booked["replied_at"].is_null());
  EXPECT_EQ(by_client["c-old"]["touches_sent"], 0);
  EXPECT_TRUE(by_client["c-old"]["last_touch_at"].is_null());

  // Promoted leads are not looked up again; their statuses go on every run.
  EXPECT_EQ(counts(sync())["promoted"], 0);
  EXPECT_EQ(fake.requests("GET", "/rest/v1/clients").size(), 3u);
  EXPECT_EQ(fake.requests("POST", "/rest/v1/outreach_status").size(), 8u);
}

TEST_F(QuorSync, PromotionFailures) {
  connect("engine");
  // Lead 1 still needs a client and lead 2 already has one, so a single run goes through both the
  // creation and the status report.
  exec(
      "INSERT INTO leads (id, email, company, status) VALUES (1, 'a@x.example', 'A', "
      "'replied'), (2, 'b@x.example', 'B', 'replied');"
      "UPDATE leads SET remote_id = 'c-old' WHERE id = 2;");
  // A refused creation is logged and the run goes on.
  fake.answer("POST engine.test/rest/v1/clients",
              {{"status", 409}, {"body", "{\"code\":\"dup\"}"}});
  fake.answer("POST engine.test/rest/v1/outreach_status", {{"status", 400}, {"body", "bad"}});
  EXPECT_EQ(counts(sync()),
            json::parse(R"({"pulled":0,"suppressed":0,"promoted":0,"statuses":0})"));
  // There is one status failure and not two: lead 1 got no client id from the refused creation, so
  // it has no status to send.
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "quor: create_client a@x.example failed: QuorEngine rejected the new client (409 "
                "Conflict). {\"code\":\"dup\"}",
                "quor: push_status c-old failed: QuorEngine rejected the status update (400 Bad "
                "Request). bad"}));

  // A failing lookup ends the whole run before any status is sent.
  fake.clear_answers();
  fake.answer("GET engine.test/rest/v1/clients",
              {{"status", 401}, {"body", "{\"message\":\"JWT expired\"}"}});
  // The first run already sent a status request, refused though it was, so the check compares with
  // this count and not with zero.
  const auto sent_before = fake.requests("POST", "/rest/v1/outreach_status").size();
  auto r = sync();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "invalid type: map, expected a sequence");
  EXPECT_EQ(fake.requests("POST", "/rest/v1/outreach_status").size(), sent_before);

  fake.answer("GET engine.test/rest/v1/clients", {{"status", 200}, {"body", "[]"}});
  // A success status with no row in the answer gives no id to store, so it is treated as a failed
  // creation: logged, while the run itself still succeeds.
  fake.answer("POST engine.test/rest/v1/clients", {{"status", 201}, {"body", "[]"}});
  EXPECT_TRUE(sync().ok());
  EXPECT_EQ(log_lines().back(),
            "quor: create_client a@x.example failed: QuorEngine didn't return the new client id.");
}

// Two runs side by side would both find no client for the lead and create it twice.
TEST_F(QuorSync, OneRunAtATime) {
  connect("agents");
  connect("engine");
  exec("INSERT INTO leads (email, company, status) VALUES ('a@x.example', 'A', 'replied')");
  // The half-second delay holds the first run at its opening request, leaving time to start the
  // second one.
  fake.answer("GET agents.test/rest/v1/suppressions", {{"service", "quor"}, {"delay", 0.5}});

  std::promise<Result<QuorSyncResult>> first;
  // The coroutine takes its context by value but the promise by reference, so `first` has to live
  // until the run is over; waiting on its future below sees to that.
  auto run = [](QuorContext c, std::promise<Result<QuorSyncResult>>& p) -> rt::Task<void> {
    auto r = co_await quor_sync(std::move(c));
    p.set_value(std::move(r));
  };
  rt::spawn(run(ctx(), first));
  // Once the first run is waiting for its list, a second one is turned away at once.
  while (fake.requests("GET", "/rest/v1/suppressions").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = sync();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, "A pipeline sync is already running.");
  // Blocks until the first run has finished. It was not disturbed by the refused one and created
  // the single client.
  auto done = first.get_future().get();
  EXPECT_EQ(counts(done)["promoted"], 1);
  EXPECT_EQ(fake.table(QuorFake::kEngineHost, "clients").size(), 1u);

  // The flag clears on the way out, failures included.
  fake.answer("GET agents.test/rest/v1/suppressions", {{"status", 500}});
  EXPECT_FALSE(sync().ok());
  fake.clear_answers();
  EXPECT_TRUE(sync().ok());
}

}  // namespace
}  // namespace qd
