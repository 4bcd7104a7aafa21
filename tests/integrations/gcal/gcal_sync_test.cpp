// gcal_sync against a fake of Google's token, Calendar v3 and Tasks v1 endpoints under their
// real host names, into a real store: what is mirrored, pruned and left alone.
#include "integrations/gcal/gcal_sync.hpp"

#include <gtest/gtest.h>

#include "integrations/gcal/gcal_keychain.hpp"
#include "ipc/command_harness.hpp"
#include "lib/secret_text.hpp"
#include "support/echo_forms.hpp"
#include "support/http_fake.hpp"

namespace qd::gcal {
namespace {

using nlohmann::json;

constexpr std::int64_t kSyncNow = 1741089600;  // 2025-03-04T12:00:00Z
constexpr std::int64_t kDay = 86400;
const std::string kGoogleApi = "www.googleapis.com";
const std::string kCal = kGoogleApi + "/calendar/v3";
const std::string kTasks = kGoogleApi + "/tasks/v1";

json items(json list, const char* next = nullptr) {
  json page = {{"items", std::move(list)}};
  if (next) page["nextPageToken"] = next;
  return {{"body", page.dump()}};
}

json timed(const std::string& id, std::int64_t start, const std::string& summary = "Meeting") {
  auto at = [](std::int64_t t) {
    char buf[32];
    const std::time_t tt = t;
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
    return std::string(buf);
  };
  return {{"id", id},
          {"summary", summary},
          {"etag", "\"e-" + id + "\""},
          {"start", {{"dateTime", at(start)}}},
          {"end", {{"dateTime", at(start + 3600)}}}};
}

class GcalSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.ok());
    App& app = h_.app();
    app.clock = Clock::fixed(kSyncNow);
    app.endpoints.connect_to = fake_.connect_to({"oauth2.googleapis.com", kGoogleApi});
    app.endpoints.gcal_client_id = "built-in-id";
    app.endpoints.gcal_client_secret = "built-in-secret";
    ASSERT_TRUE(gcal_keychain_store(*creds_, "refresh_token", "rt-1"));
    ASSERT_TRUE(h_.conn()
                    .execute("INSERT INTO accounts (id, name, email) VALUES "
                             "(7, 'Me', 'Me@Example.com')")
                    .ok());
    h_.release();
    routes_ = {
        {"oauth2.googleapis.com/token", {{"body", R"({"access_token":"at-1"})"}}},
        {kCal + "/users/me/calendarList", items({{{"id", "me@example.com"},
                                                  {"summary", "Me"},
                                                  {"backgroundColor", "#123456"},
                                                  {"accessRole", "owner"}},
                                                 {{"id", "team#x"}, {"summary", "Team"}}})},
        {kCal + "/calendars/me@example.com/events",
         items({timed("a", kSyncNow + kDay),
                {{"id", "b"}, {"start", {{"date", "2025-03-06"}}}, {"colorId", "10"}},
                {{"id", "gone"}, {"status", "cancelled"}, {"start", {{"date", "2025-03-06"}}}},
                timed("dismissed", kSyncNow)})},
        {kCal + "/calendars/team%23x/events", items({timed("t1", kSyncNow - kDay, "Standup")})},
        {kTasks + "/users/@me/lists", items({{{"id", "L1"}}, {{"id", "L2"}}, {{"x", 1}}})},
        {kTasks + "/lists/L1/tasks",
         items({{{"id", "k1"}, {"title", "Call Bob"}, {"due", "2025-03-05T00:00:00.000Z"}},
                {{"id", "k2"}, {"title", "No date"}}})},
        {kTasks + "/lists/L2/tasks",
         items({{{"id", "k1"}, {"due", "2025-03-05"}}, {{"id", "k3"}, {"due", "2025-03-07"}}})}};
  }
  void serve() { fake_.set_routes(routes_); }
  test::Answer sync() {
    serve();
    return test::await_command(d_, "gcal_sync", json::object());
  }
  json rows(const std::string& sql) {
    json out = json::array();
    auto& c = h_.conn();
    auto r = c.query_map(sql, {}, [](const sql::Row& row) -> Result<json> {
      json line = json::array();
      for (int i = 0; i < row.column_count(); ++i) {
        if (row.is_null(i))
          line.push_back(nullptr);
        else if (row.column_type(i) == SQLITE_INTEGER)
          line.push_back(*row.get<std::int64_t>(i));
        else
          line.push_back(*row.get<std::string>(i));
      }
      return line;
    });
    h_.release();
    EXPECT_TRUE(r) << sql;
    for (auto& l : *r) out.push_back(l);
    return out;
  }
  void exec(const std::string& sql) {
    EXPECT_TRUE(h_.conn().execute(sql)) << sql;
    h_.release();
  }
  std::vector<json> api_requests() {
    std::vector<json> out;
    for (auto& r : fake_.requests())
      if (r["host"] == kGoogleApi) out.push_back(r);
    return out;
  }
  std::string log() { return test::read_file(h_.data_dir() / "durideda-debug.log"); }

  test::HttpFake fake_{{"oauth2.googleapis.com", kGoogleApi}};
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
  std::shared_ptr<CredentialStore> creds_ = make_memory_store();
  test::CommandHarness h_{creds_};
  ipc::Dispatcher d_{h_.app()};
  json routes_;
};

TEST_F(GcalSync, MirrorsCalendarsEventsAndTasks) {
  exec("INSERT INTO dismissed_events (uid) VALUES ('dismissed')");
  auto a = sync();
  ASSERT_TRUE(a.ok) << a.error;
  // a, b and t1; then the tasks k1 (once, from either list) and k3.
  EXPECT_EQ(a.value, 5);

  EXPECT_EQ(
      rows("SELECT url, display_name, color, writable, account_id FROM calendars "
           "ORDER BY id"),
      json::parse(R"([["me@example.com","Me","#123456",1,7],["team#x","Team","#8AA00F",0,null],
                            ["durideda://gtasks","Google Tasks","#1a73e8",0,null]])"));
  EXPECT_EQ(rows("SELECT c.url, e.uid, e.summary, e.start_ts, e.end_ts, e.all_day, e.etag, "
                 "e.event_color FROM events e JOIN calendars c ON c.id=e.calendar_id "
                 "ORDER BY c.id, e.uid"),
            json::parse(R"js([
              ["me@example.com","a","Meeting",1741176000,1741179600,0,"\"e-a\"",""],
              ["me@example.com","b","(no title)",1741219200,1741219200,1,"","#0B8043"],
              ["team#x","t1","Standup",1741003200,1741006800,0,"\"e-t1\"",""],
              ["durideda://gtasks","k1","◻ Call Bob",1741132800,1741219200,1,null,"#1a73e8"],
              ["durideda://gtasks","k3","◻ (untitled task)",1741305600,1741392000,1,null,"#1a73e8"]
            ])js"));

  // Every Google request carries the fresh token; the events are asked for in the window.
  const auto reqs = api_requests();
  ASSERT_FALSE(reqs.empty());
  for (const auto& r : reqs) EXPECT_EQ(r["headers"]["Authorization"], "Bearer at-1");
  const auto events = std::find_if(reqs.begin(), reqs.end(), [](const json& r) {
    return r["path"] == "/calendar/v3/calendars/me@example.com/events";
  });
  ASSERT_NE(events, reqs.end());
  EXPECT_EQ((*events)["query"],
            "singleEvents=true&orderBy=startTime&maxResults=250&"
            "timeMin=2025-02-02T12%3A00%3A00Z&timeMax=2025-07-02T12%3A00%3A00Z");
  EXPECT_NE(log().find("gcal_sync: fetched 2 google tasks with a due date"), std::string::npos);
}

TEST_F(GcalSync, PrunesOnlyWhatGoogleNoLongerListsInTheWindow) {
  ASSERT_TRUE(sync().ok);
  // A second account matching the address does not relink a linked calendar.
  exec("INSERT INTO accounts (id, name, email) VALUES (8, 'Other', 'me@example.com')");
  exec(
      "INSERT INTO events (calendar_id, uid, summary, start_ts, end_ts) SELECT id, 'old', "
      "'Old', " +
      std::to_string(kSyncNow - 40 * kDay) + ", 0 FROM calendars WHERE url='me@example.com'");
  routes_[kCal + "/calendars/me@example.com/events"] = items({timed("a", kSyncNow + kDay)});
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(rows("SELECT e.uid FROM events e JOIN calendars c ON c.id=e.calendar_id "
                 "WHERE c.url='me@example.com' ORDER BY e.uid"),
            json::parse(R"([["a"],["old"]])"));
  EXPECT_EQ(rows("SELECT account_id FROM calendars WHERE url='me@example.com'"),
            json::parse("[[7]]"));
}

TEST_F(GcalSync, AFailedFetchLeavesStoredRowsAlone) {
  ASSERT_TRUE(sync().ok);
  const json before = rows("SELECT calendar_id, uid FROM events ORDER BY id");
  routes_[kCal + "/calendars/me@example.com/events"] = {{"status", 404}, {"body", "{}"}};
  routes_[kTasks + "/users/@me/lists"] = {{"status", 500}, {"body", "down"}};
  auto a = sync();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 1);  // t1 alone
  EXPECT_EQ(rows("SELECT calendar_id, uid FROM events ORDER BY id"), before);
  const std::string line =
      "gcal_sync: google tasks fetch error: calendar error: 500 Internal Server Error: down";
  EXPECT_NE(log().find(line), std::string::npos);

  // One task list failing keeps the stored tasks too.
  routes_[kTasks + "/users/@me/lists"] = items({{{"id", "L1"}}, {{"id", "L9"}}});
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(rows("SELECT e.uid FROM events e JOIN calendars c ON c.id=e.calendar_id "
                 "WHERE c.url='durideda://gtasks' ORDER BY e.uid"),
            json::parse(R"([["k1"],["k3"]])"));
}

TEST_F(GcalSync, FollowsPagesAndNeverPrunesOverACut) {
  const std::string path = kCal + "/calendars/me@example.com/events";
  routes_[path] = items({timed("p1", kSyncNow)}, "next page");
  routes_[path + "?pageToken=next+page"] = items({timed("p2", kSyncNow + kDay)});
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(rows("SELECT e.uid FROM events e JOIN calendars c ON c.id=e.calendar_id "
                 "WHERE c.url='me@example.com' ORDER BY e.uid"),
            json::parse(R"([["p1"],["p2"]])"));

  // The second page fails: the first is written, nothing is pruned.
  routes_[path] = items({timed("p3", kSyncNow)}, "next page");
  routes_[path + "?pageToken=next+page"] = {{"status", 503}, {"body", ""}};
  ASSERT_TRUE(sync().ok);
  EXPECT_EQ(rows("SELECT e.uid FROM events e JOIN calendars c ON c.id=e.calendar_id "
                 "WHERE c.url='me@example.com' ORDER BY e.uid"),
            json::parse(R"([["p1"],["p2"],["p3"]])"));
}

TEST_F(GcalSync, FailuresBeforeTheCalendarsEndTheCommand) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"refused token",
       [](json& r) {
         r["oauth2.googleapis.com/token"] = {
             {"status", 400},
             {"body", R"({"error":"invalid_grant","error_description":"Token has been expired"})"}};
       },
       "calendar error: 400 Bad Request: \"Token has been expired\""},
      {"no access token",
       [](json& r) {
         r["oauth2.googleapis.com/token"] = {{"body", "{}"}};
       },
       "calendar error: Google didn't return an access token — reconnect Calendar"},
      {"list refused",
       [&](json& r) {
         r[kCal + "/users/me/calendarList"] = {
             {"status", 401}, {"body", R"({"error":{"message":"Invalid Credentials"}})"}};
       },
       "calendar error: 401 Unauthorized: \"Invalid Credentials\""},
      {"list not JSON",
       [&](json& r) {
         r[kCal + "/users/me/calendarList"] = {{"body", "<html>"}};
       },
       ""},
  };
  const json original = routes_;
  for (const auto& c : cases) {
    routes_ = original;
    c.change(routes_);
    auto a = sync();
    ASSERT_FALSE(a.ok) << c.name;
    if (!c.error.empty())
      EXPECT_EQ(a.error, c.error) << c.name;
    else
      EXPECT_TRUE(a.error.starts_with("calendar error: bad response: ")) << a.error;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM calendars"), json::parse("[[0]]")) << c.name;
  }

  ASSERT_TRUE(creds_->remove("DuriDeda-GCal", "refresh_token"));
  const auto before = fake_.requests().size();
  auto a = sync();
  EXPECT_EQ(a.error, "calendar error: Google Calendar isn't connected (refresh_token missing)");
  EXPECT_EQ(fake_.requests().size(), before);
}

// A token endpoint that quotes the renewal's request in its refusal, in each form a careless
// service may use: the error shows none of the refresh token or the custom client's secret.
TEST_F(GcalSync, RefusalsQuotingTheRenewalKeepItsSecrets) {
  const std::string refresh = "1//0gRt-Lm8Kp3Xq7Zv2Nw5Bj9Hc4Df6Gs1Ta0";
  const std::string secret = "GOCSPX-Vq3Zx8Lp0Wm5Ny2Kb7Hc4Jd9";
  ASSERT_TRUE(gcal_keychain_store(*creds_, "refresh_token", refresh));
  ASSERT_TRUE(gcal_keychain_store(*creds_, "client_id", "my-client"));
  ASSERT_TRUE(gcal_keychain_store(*creds_, "client_secret", secret));
  for (const char* field : {"refresh_token", "client_secret"}) {
    for (const auto& form : test::echo_forms()) {
      SCOPED_TRACE(std::string(field) + " " + form);
      routes_["oauth2.googleapis.com/token"] = {
          {"status", 400},
          {"echo", {{"form", form}, {"field", field}}},
          {"body", R"({"error":"invalid_grant","error_description":"Bad request: {echo}"})"}};
      const std::size_t before = fake_.echoes().size();
      auto a = sync();
      ASSERT_FALSE(a.ok);
      const auto echoes = fake_.echoes();
      ASSERT_EQ(echoes.size(), before + 1);
      const std::string lead = "calendar error: 400 Bad Request: ";
      ASSERT_TRUE(a.error.starts_with(lead)) << a.error;
      const std::string rest = a.error.substr(lead.size());
      EXPECT_TRUE(rest.find("[hidden]") != std::string::npos || rest == kAnswerWithheld) << a.error;
      for (const auto& s : {refresh, secret})
        EXPECT_EQ(test::shown_piece(a.error, s, echoes.back()), "") << a.error;
    }
  }
}

TEST_F(GcalSync, AStoreFailureWritesNothing) {
  exec(
      "CREATE TRIGGER refuse_t1 BEFORE INSERT ON events WHEN NEW.uid = 't1' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto a = sync();
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.error, "database error: refused");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM calendars"), json::parse("[[0]]"));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM events"), json::parse("[[0]]"));
}

}  // namespace
}  // namespace qd::gcal
