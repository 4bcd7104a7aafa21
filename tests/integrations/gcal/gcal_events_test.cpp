// Creating, changing and deleting Google events, and pushing local events to the primary
// calendar, against a fake of Google's token and Calendar endpoints.
#include "integrations/gcal/gcal_events.hpp"

#include <gtest/gtest.h>

#include "integrations/gcal/gcal_keychain.hpp"
#include "ipc/command_harness.hpp"
#include "support/base64.hpp"
#include "support/http_fake.hpp"

namespace qd::gcal {
namespace {

using nlohmann::json;

// Commands read this instant through a fixed clock, so the tests can spell out times: kNow + 3600
// must appear as 2025-03-04T13:00:00Z.
constexpr std::int64_t kNow = 1741089600;  // 2025-03-04T12:00:00Z
const std::string kApi = "www.googleapis.com";
// Route keys are host plus path, without a scheme. A method and a space in front, as in the PATCH
// and DELETE tests, narrow the key to that method.
const std::string kEvents = kApi + "/calendar/v3/calendars/team@example.com/events";

// The defaults are untidy: padded calendar id and title, blank description, place and colour, and
// "bob", which is no address. The create test shows what must become of them.
json event_args(json extra = json::object()) {
  json a = {{"calendarId", " team@example.com "},
            {"summary", "  Review "},
            {"description", ""},
            {"location", " "},
            {"startTs", kNow},
            {"endTs", kNow + 3600},
            {"attendees", {"ann@example.com", "bob"}},
            {"addMeet", false},
            {"colorId", " "},
            {"allDay", false}};
  // update() replaces values key by key and adds new ones, so a test can override colorId or add
  // an eventId and keep the rest.
  a.update(extra);
  return a;
}

// Commands go through the dispatcher as the page sends them, and the HTTP fake records what
// reaches the network. Member order matters: trust_ reads fake_'s certificate file, h_ takes
// creds_, and d_ takes h_'s app, so each must be declared after what it uses.
class GcalEvents : public ::testing::Test {
 protected:
  // Each test starts connected: a refresh token is stored and the token route trades it for
  // "at-1". connect_to leads both Google host names to the fake, so the addresses under test stay
  // the real ones.
  void SetUp() override {
    ASSERT_TRUE(fake_.ok());
    App& app = h_.app();
    app.clock = Clock::fixed(kNow);
    app.endpoints.connect_to = fake_.connect_to({"oauth2.googleapis.com", kApi});
    ASSERT_TRUE(gcal_keychain_store(*creds_, "refresh_token", "rt-1"));
    routes_ = {{"oauth2.googleapis.com/token", {{"body", R"({"access_token":"at-1"})"}}},
               {kEvents, {{"body", R"({"id":"new-1"})"}}}};
    // routes_ is kept as a member so that a test can change one entry and hand in the whole table
    // again.
    fake_.set_routes(routes_);
  }
  test::Answer call(const std::string& name, const json& args) {
    return test::await_command(d_, name, args);
  }
  // Leaves out requests to the token host, so counts and indexes cover calendar calls alone. The
  // list grows over a test: a second command's request is at index 1.
  std::vector<json> api_requests() {
    std::vector<json> out;
    for (auto& r : fake_.requests())
      if (r["host"] == kApi) out.push_back(r);
    return out;
  }
  // The fake records bodies as base64. json::parse throws on an empty body, so call this just for
  // requests that carry JSON.
  static json body_of(const json& r) { return json::parse(test::b64_decode(r["body_b64"])); }
  void exec(const std::string& sql) {
    EXPECT_TRUE(h_.conn().execute(sql)) << sql;
    h_.release();
  }
  // Reads values as text and turns SQL NULL into JSON null, so a column can be compared with a
  // JSON array literal.
  json column(const std::string& sql) {
    auto r = h_.conn().query_column<std::optional<std::string>>(sql);
    h_.release();
    json out = json::array();
    for (auto& v : *r) out.push_back(v ? json(*v) : json(nullptr));
    return out;
  }
  std::string log() { return test::read_file(h_.data_dir() / "durideda-debug.log"); }

  test::HttpFake fake_{{"oauth2.googleapis.com", kApi}};
  // OpenSSL reads its trusted certificates from SSL_CERT_FILE. Without this the TLS handshake with
  // the fake, which answers under Google's names, would fail.
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
  std::shared_ptr<CredentialStore> creds_ = make_memory_store();
  test::CommandHarness h_{creds_};
  ipc::Dispatcher d_{h_.app()};
  json routes_;
};

TEST_F(GcalEvents, CreateSendsTheTrimmedEvent) {
  auto a = call("gcal_create_event", event_args());
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, nullptr);
  auto reqs = api_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/calendar/v3/calendars/team@example.com/events");
  EXPECT_EQ(reqs[0]["query"], "sendUpdates=all");
  EXPECT_EQ(reqs[0]["headers"]["Authorization"], "Bearer at-1");
  EXPECT_EQ(reqs[0]["headers"]["Content-Type"], "application/json");
  // The whole body is compared, so blank fields must be absent and not sent as empty strings.
  // "bob" is dropped from the attendees, and the unused "date" goes out as null beside dateTime.
  EXPECT_EQ(body_of(reqs[0]),
            json::parse(R"({"summary":"Review","start":{"dateTime":"2025-03-04T12:00:00Z",
              "date":null},"end":{"dateTime":"2025-03-04T13:00:00Z","date":null},
              "attendees":[{"email":"ann@example.com"}]})"));

  // Google ignores conferenceData unless conferenceDataVersion=1 is in the query, so the two have
  // to appear together.
  ASSERT_TRUE(call("gcal_create_event", event_args({{"addMeet", true}, {"colorId", "3"}})).ok);
  reqs = api_requests();
  EXPECT_EQ(reqs[1]["query"], "sendUpdates=all&conferenceDataVersion=1");
  EXPECT_EQ(body_of(reqs[1])["colorId"], "3");
  EXPECT_TRUE(body_of(reqs[1]).contains("conferenceData"));
}

TEST_F(GcalEvents, UpdatePatchesAndRefusesLocalCalendars) {
  // The event id must be escaped as a single path segment. Left as it is, the slash in "id/with
  // slash" would split it in two and address another resource.
  routes_["PATCH " + kEvents + "/id%2Fwith%20slash"] = {{"body", "{}"}};
  fake_.set_routes(routes_);
  auto args = event_args({{"eventId", "id/with slash"}});
  auto a = call("gcal_update_event", args);
  ASSERT_TRUE(a.ok) << a.error;
  auto reqs = api_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "PATCH");
  EXPECT_EQ(reqs[0]["path"], "/calendar/v3/calendars/team@example.com/events/id%2Fwith%20slash");

  // Counted over both hosts, because api_requests() would hide a token request.
  const auto before = fake_.requests().size();
  args["calendarId"] = "durideda://imported";
  a = call("gcal_update_event", args);
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.error.starts_with("calendar error: ")) << a.error;
  EXPECT_EQ(fake_.requests().size(), before);  // not even a token request
}

// 404 and 410 say that the event is no longer there, which is what the caller wanted. Other
// failures show status, reason and body; with an empty body the text ends after the colon and
// space, as the 403 case shows.
TEST_F(GcalEvents, DeleteCountsAGoneEventAsDeleted) {
  struct Case {
    int status;
    std::string error;
  };
  const Case cases[] = {{204, ""},
                        {404, ""},
                        {410, ""},
                        {500, "calendar error: 500 Internal Server Error: {\"error\":\"x\"}"},
                        {403, "calendar error: 403 Forbidden: "}};
  for (const auto& c : cases) {
    routes_["DELETE " + kEvents + "/e1"] = {{"status", c.status},
                                            {"body", c.status == 500 ? R"({"error":"x"})" : ""}};
    fake_.set_routes(routes_);
    auto a = call("gcal_delete_event", {{"calendarId", "team@example.com"}, {"eventId", " e1 "}});
    // An empty expected error stands for success, so one table covers both outcomes.
    EXPECT_EQ(a.ok, c.error.empty()) << c.status;
    if (!a.ok) {
      EXPECT_EQ(a.error, c.error);
    }
  }
  EXPECT_EQ(api_requests().back()["query"], "sendUpdates=all");
}

// Takes away the token SetUp stored. The three commands must fail with the same text before
// anything is sent, to either host.
TEST_F(GcalEvents, NotConnected) {
  ASSERT_TRUE(creds_->remove("DuriDeda-GCal", "refresh_token"));
  for (const char* name : {"gcal_create_event", "gcal_update_event", "gcal_delete_event"}) {
    auto a = call(name, event_args({{"eventId", "e1"}}));
    EXPECT_EQ(a.error, "calendar error: Google Calendar isn't connected (refresh_token missing)")
        << name;
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// Adds four calendars and eight events to the connected fixture. Just events 1 and 2 are due for
// pushing, so the tests below expect a count of 2.
class GcalPush : public GcalEvents {
 protected:
  // The base SetUp has to run first: it fills routes_, which is extended here, and stores the
  // token the push needs.
  void SetUp() override {
    GcalEvents::SetUp();
    routes_[kApi + "/calendar/v3/calendars/primary/events"] = {{"body", R"({"id":"g-1"})"}};
    fake_.set_routes(routes_);
    exec(
        "INSERT INTO calendars (id, url, display_name) VALUES (1, 'durideda://imported', 'I'), "
        "(2, 'durideda://gtasks', 'T'), (3, 'team@example.com', 'G'), "
        "(4, 'durideda://caldav/1/x', 'C')");
    // Gives a time as an offset in seconds from the fixed clock, in the text form the SQL needs.
    const auto at = [](std::int64_t d) { return std::to_string(kNow + d); };
    // Event 2 shows that an empty gcal_event_id counts as not pushed and that a CalDAV calendar is
    // included. The rest stay out: 3 is too old, 4 has a Google id, 5 is in the tasks calendar, 6
    // is in a Google calendar, 7 has a uid ending in @google.com in another case, and 8 has no
    // summary.
    exec(
        "INSERT INTO events (id, calendar_id, uid, summary, start_ts, end_ts, all_day, "
        "gcal_event_id) VALUES "
        "(1, 1, 'u1', 'Soon', " +
        at(3600) + ", " + at(7200) +
        ", 0, NULL), "
        "(2, 4, 'u2', 'Yesterday', " +
        at(-90000) + ", " + at(-80000) +
        ", 1, ''), "
        "(3, 1, 'u3', 'Long ago', " +
        at(-200000) + ", " + at(-90000) +
        ", 0, NULL), "
        "(4, 1, 'u4', 'Pushed', " +
        at(3600) + ", " + at(7200) +
        ", 0, 'g-0'), "
        "(5, 2, 'u5', 'Task', " +
        at(3600) + ", " + at(7200) +
        ", 1, NULL), "
        "(6, 3, 'u6', 'Google', " +
        at(3600) + ", " + at(7200) +
        ", 0, NULL), "
        "(7, 1, 'x@GOOGLE.com', 'Invite', " +
        at(3600) + ", " + at(7200) +
        ", 0, NULL), "
        "(8, 1, 'u8', NULL, " +
        at(3600) + ", " + at(7200) + ", 0, NULL)");
  }
  test::Answer push(bool dry) { return call("push_local_events_to_google", {{"dryRun", dry}}); }
  std::vector<json> inserts() {
    std::vector<json> out;
    for (auto& r : api_requests())
      if (r["path"] == "/calendar/v3/calendars/primary/events") out.push_back(r);
    return out;
  }
};

TEST_F(GcalPush, PushesEachPendingEventOnce) {
  // A dry run gives the count a real push would handle but inserts nothing, so the next push still
  // finds both events.
  auto a = push(true);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 2);  // Yesterday, Soon
  EXPECT_TRUE(inserts().empty());

  a = push(false);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 2);
  const auto sent = inserts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(body_of(sent[0])["summary"], "Yesterday");
  // kNow - 90000 is 2025-03-03T11:00:00Z. An all-day event is sent as its bare date, without the
  // hour.
  EXPECT_EQ(body_of(sent[0])["start"]["date"], "2025-03-03");
  EXPECT_EQ(body_of(sent[1])["summary"], "Soon");
  // Both rows hold "g-1" because the fake gives the same id to each insert. The saved id is what
  // makes the next push answer 0.
  EXPECT_EQ(column("SELECT gcal_event_id FROM events WHERE id IN (1, 2) ORDER BY id"),
            json::parse(R"(["g-1","g-1"])"));
  EXPECT_NE(log().find("push_to_google: pushed 2 of 2 pending events"), std::string::npos);
  EXPECT_EQ(push(false).value, 0);
  EXPECT_EQ(inserts().size(), 2u);
}

TEST_F(GcalPush, RowsThatDoNotReadArePassedOver) {
  // Each beside the two good rows; none may fail the push or be sent.
  const std::string at = std::to_string(kNow + 3600);
  // Each entry supplies summary, start_ts and end_ts. SQLite can keep text, a real or a blob where
  // another type is expected, so the reader has to cope with such rows.
  const char* cases[] = {
      "'Null start', NULL, {at}",  "'Text start', 'soon', {at}", "'Real start', 1.5, {at}",
      "'Text end', {at}, 'later'", "NULL, {at}, {at}",           "x'00ff', {at}, {at}",
  };
  for (std::string c : cases) {
    // Replaces each {at} with a valid time. The loop ends because the inserted digits contain no
    // further {at}.
    for (std::size_t p; (p = c.find("{at}")) != std::string::npos;) c.replace(p, 4, at);
    exec(
        "INSERT INTO events (id, calendar_id, uid, summary, start_ts, end_ts) VALUES "
        "(9, 1, 'bad', " +
        c + ")");
    auto a = push(true);
    ASSERT_TRUE(a.ok) << c << ": " << a.error;
    EXPECT_EQ(a.value, 2) << c;
    // Frees id 9 for the next case and keeps the bad rows from adding up.
    exec("DELETE FROM events WHERE id = 9");
  }
  // The loop above made dry runs; here two bad rows are present during a real push, and the two
  // good events must still go out in start order.
  exec(
      "INSERT INTO events (id, calendar_id, uid, summary, start_ts, end_ts) VALUES "
      "(9, 1, 'bad', 'Text start', 'soon', " +
      at + "), (10, 1, 'bad2', NULL, " + at + ", " + at + ")");
  auto a = push(false);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 2);
  const auto sent = inserts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(body_of(sent[0])["summary"], "Yesterday");
  EXPECT_EQ(body_of(sent[1])["summary"], "Soon");
}

// A refused insert is logged and passed over, and the command itself succeeds with 0. As no id was
// saved, the dry run afterwards counts both events again.
TEST_F(GcalPush, AFailedInsertStaysPending) {
  routes_[kApi + "/calendar/v3/calendars/primary/events"] = {{"status", 500}, {"body", "no"}};
  fake_.set_routes(routes_);
  auto a = push(false);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 0);
  EXPECT_NE(log().find("push_to_google: event 2 failed: calendar error: 500 Internal Server "
                       "Error: no"),
            std::string::npos);
  EXPECT_EQ(push(true).value, 2);
}

TEST_F(GcalPush, AnIdThatCannotBeSavedEndsThePush) {
  // The trigger makes each write of gcal_event_id fail while reads go on working. Unlike a refused
  // insert, this ends the push: going on would put more copies in Google with no record of them,
  // and a later push would send them again.
  exec(
      "CREATE TRIGGER refuse_id BEFORE UPDATE OF gcal_event_id ON events "
      "BEGIN SELECT RAISE(ABORT, 'read-only'); END");
  auto a = push(false);
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "database error: read-only");
  EXPECT_EQ(inserts().size(), 1u);
}

TEST_F(GcalPush, TwoPushesAtOnceCopyEachEventOnce) {
  // The delay holds each insert open for 0.3 s, so the second push arrives while the first is
  // still busy and the saved ids can't yet protect it.
  routes_[kApi + "/calendar/v3/calendars/primary/events"] = {{"body", R"({"id":"g-1"})"},
                                                             {"delay", 0.3}};
  fake_.set_routes(routes_);
  std::vector<std::shared_ptr<std::promise<ipc::Answer>>> done;
  for (int i = 0; i < 2; ++i) {
    // The promise is shared between the callback and this test, since the answer may arrive on
    // another thread.
    auto p = std::make_shared<std::promise<ipc::Answer>>();
    done.push_back(p);
    d_.invoke_handler("push_local_events_to_google", json{{"dryRun", false}},
                      [p](ipc::Answer a) { p->set_value(std::move(a)); });
  }
  std::int64_t total = 0;
  for (auto& p : done) {
    auto a = p->get_future().get();
    ASSERT_TRUE(a.ok) << a.error;
    // How the two pushes divide the events is left open. Just the sum is fixed: 2 in all, with two
    // inserts.
    total += a.value.get<std::int64_t>();
  }
  EXPECT_EQ(total, 2);
  EXPECT_EQ(inserts().size(), 2u);
}

}  // namespace
}  // namespace qd::gcal
