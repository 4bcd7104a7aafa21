// Agents and their buyers, agent creation and research runs, against the fake services.
#include <gtest/gtest.h>

#include "integrations/quor/agent_buyers.hpp"
#include "integrations/quor/agent_overview.hpp"
#include "integrations/quor/agent_runs.hpp"
#include "integrations/quor/quor_fixture.hpp"
#include "support/base64.hpp"

namespace qd {
namespace {

using nlohmann::json;
using test::QuorFake;

// Runs the agent calls against a fake server and compares whole error texts, serialized records
// and recorded requests with exact expected values. Tests that should reach the service call
// connect("agents") first, then load tables or canned answers into `fake`, then run the task to
// completion. The request log in `fake` builds up within a test, so later checks use a baseline
// count, the last entry or a running sum. Two paths meet here: reads of the agents and leads
// tables on one host, and creation and research runs posted to the app server.
class QuorAgents : public test::QuorFixture {};

const std::string kConnectFirst = "Connect your Quor Agents account first — Outreach → Connect.";

TEST_F(QuorAgents, WithoutConnectionNothingIsSentAndTheConnectCheckComesFirst) {
  // This id is malformed too, as is the empty one given to quor_discover below. Getting the
  // connect message rather than the id refusal shows which check runs first.
  auto buyers = test::run_task(quor_agent_buyers(ctx(), "not/an id"));
  auto overview = test::run_task(quor_agents(ctx()));
  NewAgent agent;
  auto created = test::run_task(quor_create_agent(ctx(), agent));
  auto discovered = test::run_task(quor_discover(ctx(), ""));
  EXPECT_EQ(buyers.error().text, kConnectFirst);
  EXPECT_EQ(overview.error().text, kConnectFirst);
  EXPECT_EQ(created.error().text, kConnectFirst);
  EXPECT_EQ(discovered.error().text, kConnectFirst);
  // Zero means that not even a sign-in attempt went out.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(QuorAgents, MalformedIdsAreRefusedUnsent) {
  connect("agents");
  // Taken after connect, so that requests made while connecting don't count against the refusals.
  const std::size_t before = fake.request_count();
  // The refused ids cover empty, underscore, space, slash and a non-ASCII letter. "0x12" is
  // refused for its x, so being alphanumeric is not enough.
  for (const char* id : {"", "ab_cd", "ab cd", "ab/cd", "0x12", "é1"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(test::run_task(quor_agent_buyers(ctx(), id)).error().text,
              "refusing a malformed agent id");
    EXPECT_EQ(test::run_task(quor_discover(ctx(), id)).error().text,
              "refusing a malformed agent id");
  }
  EXPECT_EQ(fake.request_count(), before);
  // A well-formed id as a counterpart: hex digits in either case plus a hyphen pass, so the
  // refusals above aren't simply refusing everything.
  EXPECT_TRUE(test::run_task(quor_agent_buyers(ctx(), "aB3-f9")).ok());
}

TEST_F(QuorAgents, BuyerCardsFromTheAgentsLeads) {
  connect("agents");
  // b1 is older than b2 but listed first, and b3 belongs to another agent, so both the ordering
  // and the filter show in the result. public_contact comes once as an object and once as plain
  // text, which must not fail the row.
  fake.set_table(
      QuorFake::kAgentsHost, "leads",
      json::array(
          {{{"id", "b1"},
            {"agent_id", "a1"},
            {"company", "Épicerie Fine"},
            {"public_contact",
             {{"email", "  Ana.ÉLAN@Shop.FR "}, {"name", "  Ana Élan "}, {"website", nullptr}}},
            {"outreach_ready", nullptr},
            {"released_to_outreach", true},
            {"created_at", "2024-01-01"}},
           {{"id", "b2"},
            {"agent_id", "a1"},
            {"public_contact", "call them"},
            {"contact_status", "emailed"},
            {"mailbox", "valid"},
            {"outreach_ready", true},
            {"created_at", "2024-02-01"}},
           {{"id", "b3"}, {"agent_id", "other"}}}));
  auto cards = test::run_task(quor_agent_buyers(ctx(), "a1"));
  ASSERT_TRUE(cards.ok()) << app_error_display(cards.error());
  EXPECT_EQ(
      rec::write_record_list(*cards).dump(),
      R"([{"id":"b2","company":"","country":"","buyer_type":"","fit_reason":"","email":"",)"
      R"("person":"","website":"","status":"","contact_status":"emailed","mailbox":"valid",)"
      R"("outreach_ready":true,"released":false,"pipeline_stage":"","created_at":"2024-02-01"},)"
      R"({"id":"b1","company":"Épicerie Fine","country":"","buyer_type":"","fit_reason":"",)"
      R"("email":"ana.élan@shop.fr","person":"Ana Élan","website":"","status":"",)"
      R"("contact_status":"none","mailbox":"unknown","outreach_ready":false,"released":true,)"
      R"("pipeline_stage":"","created_at":"2024-01-01"}])");
  auto sent = fake.requests("GET", "/rest/v1/leads");
  ASSERT_EQ(sent.size(), 1u);
  // Email, person and website are not columns of their own: they are taken out of public_contact,
  // so that column has to stay in the select list.
  EXPECT_EQ(sent[0]["query"],
            "agent_id=eq.a1&select=id,company,country,buyer_type,fit_reason,public_contact,"
            "status,contact_status,mailbox,outreach_ready,released_to_outreach,pipeline_stage,"
            "created_at&order=created_at.desc");
  EXPECT_EQ(sent[0]["headers"]["apikey"], QuorFake::kAgentsKey);
}

TEST_F(QuorAgents, RefusedAndUndecodableAnswers) {
  connect("agents");
  // Longer than the part of a body that an error quotes, so the cut at 160 characters shows.
  const std::string long_body(500, 'x');
  struct Case {
    std::string key;
    json route;
    // Chooses the call under test: true runs quor_agents, false runs quor_agent_buyers. Both read
    // the leads table but word their refusals differently.
    bool overview;
    std::string error;
  };
  // One wrongly typed row fails the whole list, even after a good row. A status without a known
  // reason phrase gets a placeholder, and an empty body still leaves the space after the full
  // stop.
  const Case cases[] = {
      {"GET agents.test/rest/v1/leads",
       {{"status", 401}, {"body", long_body}},
       false,
       "QuorAgents wouldn't return this agent's buyers (401 Unauthorized). " +
           long_body.substr(0, 160)},
      {"GET agents.test/rest/v1/leads",
       {{"status", 200}, {"body", R"([{"id":"b1"},{"id":"b2","company":7}])"}},
       false,
       "invalid type: integer, expected a string"},
      {"GET agents.test/rest/v1/agents",
       {{"status", 529}, {"body", "busy"}},
       true,
       "QuorAgents wouldn't return your agents (529 <unknown status code>). busy"},
      {"GET agents.test/rest/v1/leads",
       {{"status", 500}, {"body", ""}},
       true,
       "QuorAgents wouldn't return your agents' leads (500 Internal Server Error). "},
      {"GET agents.test/rest/v1/leads",
       {{"status", 200}, {"body", R"([{"agent_id":null}])"}},
       true,
       "invalid type: null, expected a string"},
  };
  // The overview reads leads only if it has an agent, so without this row the two leads cases
  // marked as overview would succeed with an empty list.
  fake.set_table(QuorFake::kAgentsHost, "agents",
                 json::array({{{"id", "a1"}, {"archived", false}}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.route.dump());
    // Without this, the 529 set for the agents table would still answer in the later overview
    // cases, which would then never get as far as the leads.
    fake.clear_answers();
    fake.answer(c.key, c.route);
    if (c.overview) {
      auto r = test::run_task(quor_agents(ctx()));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, c.error);
    } else {
      auto r = test::run_task(quor_agent_buyers(ctx(), "a1"));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

TEST_F(QuorAgents, OverviewTalliesEachAgentsLeads) {
  // The charter's name, trimmed, wins over the row's; if it is blank or absent the row's name is
  // used, then "Agent". A null or absent status becomes "draft", but an empty one stays empty.
  // Only the plain integer 20 gives a target: 20.0, -3, "20" and 18446744073709551615, which is
  // too big for a signed 64-bit integer, all give 0.
  auto agents = parse_service_list<AgentRow>(R"([
    {"id":"a1","name":" Row name ","status":null,"charter_config":{"agent_name":"  Scout  ",
      "icp":{"markets":["UK"," ",7,"  France "]},"scope":{"companies_per_week":20}}},
    {"id":"a2","name":null,"status":"","charter_config":{"agent_name":"   "}},
    {"id":"a3","name":"Named","status":"active","charter_config":null},
    {"id":"a4","status":"paused","charter_config":{"scope":{"companies_per_week":20.0}}},
    {"id":"a5","charter_config":{"scope":{"companies_per_week":-3},"icp":"UK"}},
    {"id":"a6","charter_config":{"scope":{"companies_per_week":"20"}}},
    {"id":"a7","charter_config":{"scope":{"companies_per_week":18446744073709551615}}}])");
  ASSERT_TRUE(agents.ok()) << agents.error().text;
  // Contacts given as text, as a number or as blanks count towards found but add no email. The
  // last lead names an agent absent from the list above, so it must not appear in any tally.
  auto leads = parse_service_list<LeadStatRow>(R"([
    {"agent_id":"a1","status":"qa_kept","pipeline_stage":"won",
     "public_contact":{"email":" Buyer@Shop.com "}},
    {"agent_id":"a1","pipeline_stage":"qualified","public_contact":{"email":"buyer@shop.COM"}},
    {"agent_id":"a1","status":"client_rejected","pipeline_stage":"Meeting"},
    {"agent_id":"a1","status":"QA_KEPT","public_contact":"buyer@text.com"},
    {"agent_id":"a1","pipeline_stage":"contacted","public_contact":{"email":5}},
    {"agent_id":"a3","pipeline_stage":"meeting","public_contact":{"email":"  "}},
    {"agent_id":"archived","pipeline_stage":"won"}])");
  ASSERT_TRUE(leads.ok()) << leads.error().text;
  // The counts overlap instead of splitting the leads: a3's single lead at "meeting" adds one each
  // to contacted, replied and meetings, but none to qualified. Emails are normalized but not
  // deduplicated, so a1 lists the same address twice. Blank and non-text markets are dropped, and
  // an icp that isn't an object gives none.
  EXPECT_EQ(
      rec::write_record_list(agent_cards(*agents, *leads)).dump(),
      R"([{"id":"a1","name":"Scout","status":"draft","markets":["UK","France"],"target":20,)"
      R"("found":5,"qualified":2,"contacted":2,"replied":2,"meetings":1,)"
      R"("emails":["buyer@shop.com","buyer@shop.com"]},)"
      R"({"id":"a2","name":"Agent","status":"","markets":[],"target":0,"found":0,"qualified":0,)"
      R"("contacted":0,"replied":0,"meetings":0,"emails":[]},)"
      R"({"id":"a3","name":"Named","status":"active","markets":[],"target":0,"found":1,)"
      R"("qualified":0,"contacted":1,"replied":1,"meetings":1,"emails":[]},)"
      R"({"id":"a4","name":"Agent","status":"paused","markets":[],"target":0,"found":0,)"
      R"("qualified":0,"contacted":0,"replied":0,"meetings":0,"emails":[]},)"
      R"({"id":"a5","name":"Agent","status":"draft","markets":[],"target":0,"found":0,)"
      R"("qualified":0,"contacted":0,"replied":0,"meetings":0,"emails":[]},)"
      R"({"id":"a6","name":"Agent","status":"draft","markets":[],"target":0,"found":0,)"
      R"("qualified":0,"contacted":0,"replied":0,"meetings":0,"emails":[]},)"
      R"({"id":"a7","name":"Agent","status":"draft","markets":[],"target":0,"found":0,)"
      R"("qualified":0,"contacted":0,"replied":0,"meetings":0,"emails":[]}])");
}

TEST_F(QuorAgents, OverviewAsksForLeadsOnlyWhenThereAreAgents) {
  connect("agents");
  fake.set_table(QuorFake::kAgentsHost, "agents", json::array());
  auto none = test::run_task(quor_agents(ctx()));
  ASSERT_TRUE(none.ok()) << app_error_display(none.error());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fake.requests("GET", "/rest/v1/leads").empty());
  EXPECT_EQ(fake.requests("POST", "/auth/v1/token").size(), 2u);  // sign-in, one refresh

  fake.set_table(QuorFake::kAgentsHost, "agents",
                 json::array({{{"id", "a1"}, {"archived", false}, {"name", "Mine"}},
                              {{"id", "a2"}, {"archived", true}}}));
  // The leads query has no agent filter, so a2's lead has to be dropped during the tally, which is
  // why found is 1 and not 2.
  fake.set_table(
      QuorFake::kAgentsHost, "leads",
      json::array({{{"agent_id", "a1"}, {"pipeline_stage", "replied"}}, {{"agent_id", "a2"}}}));
  auto cards = test::run_task(quor_agents(ctx()));
  ASSERT_TRUE(cards.ok()) << app_error_display(cards.error());
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0].name, "Mine");
  EXPECT_EQ((*cards)[0].found, 1);
  EXPECT_EQ((*cards)[0].replied, 1);
  // The log still holds the first overview's two token requests. This overview reads two tables,
  // agents and leads, and adds two more, in step with one refresh per read.
  EXPECT_EQ(fake.requests("POST", "/auth/v1/token").size(), 2u + 2u);
  auto agents_req = fake.requests("GET", "/rest/v1/agents");
  EXPECT_EQ(agents_req.back()["query"],
            "archived=eq.false&select=id,name,status,charter_config&order=created_at.desc");
  EXPECT_EQ(fake.requests("GET", "/rest/v1/leads").back()["query"],
            "select=agent_id,status,pipeline_stage,public_contact");
}

TEST_F(QuorAgents, CreationSendsTheCharterToTheAppServer) {
  connect("agents");
  // Pairs of requested and sent weekly counts: values are clamped to 1 through 100, so -5 and 0 go
  // out as 1, and 101 as 100.
  for (const auto& [per_week, sent] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {-5, 1}, {0, 1}, {1, 1}, {37, 37}, {100, 100}, {101, 100}}) {
    SCOPED_TRACE(per_week);
    NewAgent a{"  Scout  ", "Olive Co", "", {}, {"deli", "importer"}, per_week};
    auto id = test::run_task(quor_create_agent(ctx(), a));
    ASSERT_TRUE(id.ok()) << app_error_display(id.error());
    // Each pass creates another agent, so the last entry is the one just made.
    auto created = fake.state()["app"]["created"].back();
    EXPECT_EQ(created["id"], *id);
    // The name goes out untrimmed in both places, and empty products and markets are sent instead
    // of being left out. Trimming happens when agents are read back into cards.
    EXPECT_EQ(created["body"].dump(),
              R"({"charter_config":{"agent_name":"  Scout  ","company":{"name":"Olive Co",)"
              R"("products":""},"icp":{"buyer_types":["deli","importer"],"markets":[]},)"
              R"("notifications":{"email":"me@desk.example"},"scope":{"companies_per_week":)" +
                  std::to_string(sent) + R"(}},"name":"  Scout  "})");
  }
  auto posts = fake.requests("POST", "/api/agents", QuorFake::kAppHost);
  ASSERT_FALSE(posts.empty());
  // The table reads carry the apikey header, but requests to the app server must not.
  EXPECT_FALSE(posts[0]["headers"].contains("apikey"));
  EXPECT_EQ(posts[0]["headers"]["Content-Type"], "application/json");
  // Keys sorted in the text as sent, not only once parsed.
  const std::string body = test::b64_decode(posts[0]["body_b64"].get<std::string>());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(body.rfind(R"({"charter_config":{"agent_name")", 0), 0u) << body;
}

TEST_F(QuorAgents, CreationFailures) {
  connect("agents");
  const std::string long_body(300, 'y');
  struct Case {
    json route;
    std::string error;
  };
  // Creation errors quote up to 200 characters of the body, against 160 for the buyers list. The
  // 201 case gets as far as decoding, so that status counts as success and the missing id is what
  // fails.
  const Case cases[] = {
      {{{"status", 500}, {"body", long_body}},
       "Couldn't create the agent (500 Internal Server Error). " + long_body.substr(0, 200)},
      {{{"status", 201}, {"body", "{\"name\":\"x\"}"}}, "missing field `id`"},
      {{{"status", 200}, {"body", "{\"id\":5}"}}, "invalid type: integer, expected a string"},
      {{{"close", true}}, "Couldn't reach Quor Agents: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route.dump());
    fake.answer("POST app.test/api/agents", c.route);
    NewAgent a{"A", "B", "C", {}, {}, 5};
    auto r = test::run_task(quor_create_agent(ctx(), a));
    ASSERT_FALSE(r.ok());
    // An expected text ending in ": " stands for a prefix, because the transport's own wording
    // follows it and isn't fixed here.
    if (c.error.ends_with(": "))
      EXPECT_EQ(r.error().text.rfind(c.error, 0), 0u) << r.error().text;
    else
      EXPECT_EQ(r.error().text, c.error);
  }
}

TEST_F(QuorAgents, DiscoveryAnswers) {
  connect("agents");
  struct Case {
    const char* body;
    bool already_ran;
    std::int64_t found;
  };
  // With a 200 status, an unreadable body still gives a result, not an error. One bad value resets
  // both fields: a null already_ran turns found 5 into 0, and 3.0 is not accepted as an integer.
  // `already` and `alreadyRan` together count as a repeated field and reset the result, while
  // `already` beside a false already_ran gives true. Negative counts pass through.
  const Case cases[] = {
      {"{}", false, 0},
      {R"({"alreadyRan":true,"found":12})", true, 12},
      {R"({"already_ran":false,"already":true})", true, 0},
      {R"({"already":true,"alreadyRan":true})", false, 0},
      {R"({"found":null})", false, 0},
      {R"({"already_ran":null,"found":5})", false, 0},
      {R"({"already_ran":true,"found":3.0})", false, 0},
      {R"({"found":-4})", false, -4},
      {R"({"found":1,"found":2})", false, 0},
      {"", false, 0},
      {"not json", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The state is read, changed in one entry and written back, so that what connect set up stays
    // in place for the call.
    auto s = fake.state();
    s["app"]["discover"] = {{"status", 200}, {"body", c.body}};
    fake.set_state(s);
    auto r = test::run_task(quor_discover(ctx(), "A1-b2"));
    ASSERT_TRUE(r.ok()) << app_error_display(r.error());
    EXPECT_EQ(rec::write_record(*r).dump(),
              json({{"already_ran", c.already_ran}, {"found", c.found}}).dump());
  }
  auto sent = fake.requests("POST", "/api/agents/A1-b2/discover", QuorFake::kAppHost);
  ASSERT_FALSE(sent.empty());
  // The request carries an empty JSON object, not an empty body.
  EXPECT_EQ(test::b64_decode(sent[0]["body_b64"].get<std::string>()), "{}");

  auto s = fake.state();
  s["app"]["discover"] = {{"status", 502}, {"body", std::string(250, 'z')}};
  fake.set_state(s);
  auto refused = test::run_task(quor_discover(ctx(), "a1"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text,
            "Couldn't start the research run (502 Bad Gateway). " + std::string(200, 'z'));
}

// A service that never finishes its answer does not hold a command for good.
TEST_F(QuorAgents, RequestsThatOutlastTheirLimit) {
  connect("agents");
  fake.answer("POST app.test/api/agents/a1/discover", {{"service", "quor"}, {"delay", 5}});
  fake.answer("GET agents.test/rest/v1/leads", {{"stall", true}});
  // The limits are shortened on a local context, and both calls below must be given `c` rather
  // than a fresh ctx() for them to apply.
  QuorContext c = ctx();
  c.limits.discovery = std::chrono::milliseconds(300);
  c.limits.request = std::chrono::milliseconds(300);
  auto run = test::run_task(quor_discover(c, "a1"));
  ASSERT_FALSE(run.ok());
  // A run that times out gets its own lead-in before the timeout text, whereas the buyers call
  // below returns that text bare. Only the start is compared, as more may follow.
  EXPECT_EQ(run.error().text.rfind(
                "The research run didn't finish: the server did not answer in time", 0),
            0u)
      << run.error().text;
  auto buyers = test::run_task(quor_agent_buyers(c, "a1"));
  ASSERT_FALSE(buyers.ok());
  EXPECT_EQ(buyers.error().text.rfind("the server did not answer in time", 0), 0u)
      << buyers.error().text;
  // The default limits: two minutes, and 330 s for a research run.
  EXPECT_EQ(QuorLimits{}.request, std::chrono::minutes(2));
  EXPECT_EQ(QuorLimits{}.discovery, std::chrono::seconds(330));
}

}  // namespace
}  // namespace qd
