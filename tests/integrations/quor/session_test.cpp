// Signing in to the maker's services: the token refresh every operation starts with, the
// password sign-in and quor_connect, against the fake services.
#include "integrations/quor/session.hpp"

#include <gtest/gtest.h>

#include "integrations/quor/agent_buyers.hpp"
#include "integrations/quor/agent_overview.hpp"
#include "integrations/quor/quor_fixture.hpp"
#include "lib/secret_text.hpp"
#include "net/http_client.hpp"
#include "support/echo_forms.hpp"

namespace qd {
namespace {

using nlohmann::json;
using test::QuorFake;

class QuorSession : public test::QuorFixture {};

const char* host_of(const std::string& kind) {
  return kind == "agents" ? QuorFake::kAgentsHost : QuorFake::kEngineHost;
}

std::string refresh_key(const std::string& kind) {
  return std::string("POST ") + host_of(kind) + "/auth/v1/token?grant_type=refresh_token";
}

std::string sign_in_key(const std::string& kind) {
  return std::string("POST ") + host_of(kind) + "/auth/v1/token?grant_type=password";
}

TEST_F(QuorSession, RefreshRotatesAndStoresTheToken) {
  for (const std::string kind : {"engine", "agents"}) {
    SCOPED_TRACE(kind);
    connect(kind);
    const std::string before = stored(kind)->refresh_token;
    auto s = test::run_task(quor_refresh_session(ctx(), *stored(kind)));
    ASSERT_TRUE(s.ok()) << app_error_display(s.error());
    EXPECT_EQ(s->access_token.rfind("at-", 0), 0u);
    const auto after = stored(kind);
    EXPECT_NE(after->refresh_token, before);
    EXPECT_EQ(after->refresh_token, s->conn.refresh_token);
    EXPECT_EQ(after->password, QuorFake::kPassword);
  }
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(QuorSession, RefreshWhoseStoreRefusesTheWriteStillAnswersAndLogsOnce) {
  connect("engine");
  const Conn before = *stored("engine");
  creds = std::make_shared<test::RefusingWrites>(creds);
  auto s = test::run_task(quor_refresh_session(ctx(), before));
  ASSERT_TRUE(s.ok()) << app_error_display(s.error());
  EXPECT_FALSE(s->access_token.empty());
  EXPECT_EQ(stored("engine")->refresh_token, before.refresh_token);
  EXPECT_EQ(log_lines(), std::vector<std::string>{
                             "quor(engine): could not persist the rotated refresh token — the "
                             "session will expire on the next call. keychain error: the keyring "
                             "is locked"});
}

// Every way a refresh can be answered, for both services.
TEST_F(QuorSession, RefreshOutcomes) {
  struct Case {
    const char* name;
    json refresh;  // the token endpoint's answer to the refresh; null: the fake service's own
    std::optional<std::string> password;
    json sign_in;  // the answer to a silent sign-in; null: the fake service's own
    bool ok;
    std::string error;  // {service} and {section} filled in per kind
    std::vector<std::string> log;
  };
  const std::string renewal =
      "Your QuorDesk sign-in needs renewing — open Settings › {section} and sign in again.";
  std::vector<Case> cases;
  for (int status : {400, 401, 403, 422}) {
    const std::string st = net::status_text(status);
    const json refused = {{"status", status}, {"body", "{\"error\":\"invalid_grant\"}"}};
    cases.push_back(
        {"refused, silent sign-in",
         refused,
         QuorFake::kPassword,
         nullptr,
         true,
         "",
         {"quor({kind}): refresh token rejected (" + st + ") — re-authenticating silently."}});
    cases.push_back(
        {"refused, sign-in fails",
         refused,
         QuorFake::kPassword,
         {{"status", 400}, {"body", "{\"error\":\"invalid_grant\"}"}},
         false,
         renewal,
         {"quor({kind}): refresh token rejected (" + st + ") — re-authenticating silently.",
          "quor({kind}): silent re-auth failed. {service} sign-in failed (400 Bad "
          "Request). Check the email and password. invalid_grant"}});
    cases.push_back({"refused, no password", refused, std::nullopt, nullptr, false, renewal, {}});
    cases.push_back({"refused, empty password", refused, "", nullptr, false, renewal, {}});
  }
  for (int status : {404, 429, 500, 503})
    cases.push_back({"unavailable",
                     {{"status", status}, {"body", "down"}},
                     QuorFake::kPassword,
                     nullptr,
                     false,
                     "Couldn't reach {service} just now (" + net::status_text(status) +
                         "). Nothing is wrong with your sign-in — it will retry on its own.",
                     {}});
  cases.push_back({"dropped",
                   {{"close", true}},
                   QuorFake::kPassword,
                   nullptr,
                   false,
                   "Couldn't reach {service}: ",
                   {}});

  auto fill = [](std::string s, const std::string& kind) {
    auto put = [&s](const std::string& key, const std::string& v) {
      for (auto p = s.find(key); p != std::string::npos; p = s.find(key))
        s.replace(p, key.size(), v);
    };
    put("{service}", kind == "agents" ? "QuorAgents" : "QuorEngine");
    put("{section}", kind == "agents" ? "Agents" : "Connections");
    put("{kind}", kind);
    return s;
  };

  for (const std::string kind : {"engine", "agents"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind + ": " + c.name + " " + c.refresh.dump());
      std::filesystem::remove(data_dir() / "durideda-debug.log");
      fake.clear_answers();
      fake.answer(refresh_key(kind), c.refresh);
      if (!c.sign_in.is_null()) fake.answer(sign_in_key(kind), c.sign_in);
      const Conn before = record(kind, c.password);
      store(before);

      auto s = test::run_task(quor_refresh_session(ctx(), before));
      ASSERT_EQ(s.ok(), c.ok) << (s.ok() ? "" : app_error_display(s.error()));
      const Conn after = *stored(kind);
      if (c.ok) {
        EXPECT_FALSE(s->access_token.empty());
        EXPECT_NE(after.refresh_token, before.refresh_token);  // the sign-in's
        EXPECT_EQ(after.user_id, kind == "agents" ? "u-agents-1" : "u-engine-1");
      } else {
        const std::string want = fill(c.error, kind);
        if (want.ends_with(": "))
          EXPECT_EQ(s.error().text.rfind(want, 0), 0u) << s.error().text;
        else
          EXPECT_EQ(s.error().text, want);
        EXPECT_EQ(s.error().kind, ErrorKind::Other);
        EXPECT_EQ(conn_to_text(after), conn_to_text(before));  // left as it was
      }
      std::vector<std::string> want_log;
      for (const auto& l : c.log) want_log.push_back(fill(l, kind));
      EXPECT_EQ(log_lines(), want_log);
    }
  }
}

TEST_F(QuorSession, SilentSignInWhoseStoreRefusesTheWriteStillAnswers) {
  store(record("agents"));
  creds = std::make_shared<test::RefusingWrites>(creds);
  auto s = test::run_task(quor_refresh_session(ctx(), record("agents")));
  ASSERT_TRUE(s.ok()) << app_error_display(s.error());
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{
                "quor(agents): refresh token rejected (400 Bad Request) — re-authenticating "
                "silently.",
                "quor(agents): re-auth ok but keychain write failed. keychain error: the keyring "
                "is locked"}));
}

TEST_F(QuorSession, RefreshReadsTheRecordAgainAndFindsItGone) {
  const Conn r = record("engine");  // never stored, or disconnected meanwhile
  auto s = test::run_task(quor_refresh_session(ctx(), r));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text,
            "Your QuorDesk sign-in needs renewing — open Settings › Connections and sign in "
            "again.");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(QuorSession, ConnectStoresTheRecordOfEitherService) {
  auto engine =
      test::run_task(quor_connect(ctx(), "engine", "  https://engine.test//  ",
                                  QuorFake::kEngineKey, "me@desk.example", QuorFake::kPassword));
  ASSERT_TRUE(engine.ok()) << app_error_display(engine.error());
  EXPECT_EQ(*engine, "org-1");
  auto agents =
      test::run_task(quor_connect(ctx(), "agents", "https://agents.test", QuorFake::kAgentsKey,
                                  "me@desk.example", QuorFake::kPassword));
  ASSERT_TRUE(agents.ok()) << app_error_display(agents.error());
  EXPECT_EQ(*agents, "");

  const Conn e = *stored("engine");
  EXPECT_EQ(e.kind, "engine");
  EXPECT_EQ(e.url, "  https://engine.test//  ");  // as received
  EXPECT_EQ(e.anon_key, QuorFake::kEngineKey);
  EXPECT_EQ(e.user_id, "u-engine-1");
  EXPECT_EQ(e.org_id, "org-1");
  EXPECT_EQ(e.email, "me@desk.example");
  EXPECT_EQ(e.password, QuorFake::kPassword);
  EXPECT_EQ(stored("agents")->org_id, "");

  // One "/" between the trimmed address and the path; the profile looked up by user id.
  auto sign_ins = fake.requests("POST", "/auth/v1/token", QuorFake::kEngineHost);
  ASSERT_EQ(sign_ins.size(), 1u);
  EXPECT_EQ(sign_ins[0]["query"], "grant_type=password");
  EXPECT_EQ(sign_ins[0]["headers"]["apikey"], QuorFake::kEngineKey);
  EXPECT_FALSE(sign_ins[0]["headers"].contains("Authorization"));
  auto profiles = fake.requests("GET", "/rest/v1/profiles");
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["query"], "id=eq.u-engine-1&select=org_id");
  EXPECT_EQ(profiles[0]["headers"]["Authorization"].get<std::string>().rfind("Bearer at-", 0), 0u);
  EXPECT_TRUE(fake.requests("GET", "/rest/v1/profiles", QuorFake::kAgentsHost).empty());
}

TEST_F(QuorSession, ConnectFailuresStoreNothing) {
  struct Case {
    const char* kind;
    const char* url;
    json profiles;  // the engine's profile answer; null: the fake's own
    std::string error;
    bool requests;
  };
  const std::string no_org = "That QuorEngine user isn't attached to an organisation.";
  const std::string insecure = "The service address must start with https://.";
  const Case cases[] = {
      {"engine", "https://engine.test", {{"status", 200}, {"body", "[]"}}, no_org, true},
      {"engine",
       "https://engine.test",
       {{"status", 200}, {"body", "[{\"org_id\":null}]"}},
       no_org,
       true},
      {"engine", "https://engine.test", {{"status", 200}, {"body", "[{}]"}}, no_org, true},
      {"engine",
       "https://engine.test",
       {{"status", 401}, {"body", "{\"message\":\"JWT expired\"}"}},
       "invalid type: map, expected a sequence",
       true},
      {"engine", "http://engine.test", nullptr, insecure, false},
      {"agents", "ftp://agents.test", nullptr, insecure, false},
      {"agents", "http://localhost.agents.test", nullptr, insecure, false},
      {"agents", "http://127.0.0.1@agents.test", nullptr, insecure, false},
      {"agents", "agents.test", nullptr, insecure, false},
      {"Agents", "https://agents.test", nullptr, "unknown service kind 'Agents'", false},
      {"", "https://engine.test", nullptr, "unknown service kind ''", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.url + " " + c.profiles.dump());
    fake.clear_answers();
    if (!c.profiles.is_null()) fake.answer("GET engine.test/rest/v1/profiles", c.profiles);
    const std::size_t sent_before = fake.request_count();
    auto r = test::run_task(quor_connect(ctx(), c.kind, c.url, QuorFake::kEngineKey,
                                         "me@desk.example", QuorFake::kPassword));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(fake.request_count() > sent_before, c.requests);
    EXPECT_FALSE(stored("engine").has_value());
    EXPECT_FALSE(stored("agents").has_value());
  }
}

TEST_F(QuorSession, ConnectOverPlainHttpToThisMachine) {
  // The engine service answers on the fake's plain port under the loopback address too.
  auto s = fake.state();
  s["hosts"]["127.0.0.1"] = s["hosts"][QuorFake::kEngineHost];
  fake.set_state(s);
  const std::string url = "http://127.0.0.1:" + std::to_string(fake.http().http_port());
  auto r = test::run_task(quor_connect(ctx(), "engine", url, QuorFake::kEngineKey,
                                       "me@desk.example", QuorFake::kPassword));
  ASSERT_TRUE(r.ok()) << app_error_display(r.error());
  EXPECT_EQ(*r, "org-1");
  EXPECT_EQ(stored("engine")->url, url);
}

// A refused sign-in names the service signed in to and says what the service said, not its
// JSON.
TEST_F(QuorSession, RefusedSignInsSayWhatTheServiceSaid) {
  const std::string long_text(300, 'x');
  struct Case {
    json answer;  // null: the fake service's own answer to a wrong password
    std::string shown;
  };
  const Case cases[] = {
      {nullptr, "Invalid login credentials"},
      {{{"status", 400},
        {"body",
         R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})"}},
       "Invalid login credentials"},
      {{{"status", 422}, {"body", R"({"message":"Email not confirmed","error":"x"})"}},
       "Email not confirmed"},
      {{{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}, "invalid_grant"},
      {{{"status", 400}, {"body", R"({"error_description":"  ","error":"invalid_grant"})"}},
       "invalid_grant"},
      {{{"status", 429}, {"body", R"({"error":{"code":429,"message":"Too many attempts"}})"}},
       "Too many attempts"},
      {{{"status", 400}, {"body", "{\"error_description\":\"" + long_text + "\"}"}},
       std::string(160, 'x')},
      {{{"status", 502}, {"body", "Bad gateway"}}, "Bad gateway"},
      {{{"status", 400}, {"body", R"(["invalid"])"}}, R"(["invalid"])"},
      {{{"status", 400}, {"body", R"({"error":42})"}}, R"({"error":42})"},
  };
  for (const std::string kind : {"engine", "agents"}) {
    const std::string service = kind == "agents" ? "QuorAgents" : "QuorEngine";
    for (const Case& c : cases) {
      SCOPED_TRACE(kind + " " + c.answer.dump());
      fake.clear_answers();
      if (!c.answer.is_null()) fake.answer(sign_in_key(kind), c.answer);
      const auto status = c.answer.is_null() ? 400 : c.answer["status"].get<int>();
      auto r = test::run_task(
          quor_connect(ctx(), kind, QuorFake::url(host_of(kind)),
                       kind == "agents" ? QuorFake::kAgentsKey : QuorFake::kEngineKey,
                       "me@desk.example", "nope"));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, service + " sign-in failed (" + net::status_text(status) +
                                    "). Check the email and password. " + c.shown);
      EXPECT_FALSE(stored(kind).has_value());
    }
    fake.answer(sign_in_key(kind), {{"close", true}});
    auto dropped = test::run_task(quor_connect(ctx(), kind, QuorFake::url(host_of(kind)),
                                               QuorFake::kEngineKey, "me@desk.example", "nope"));
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error().text.rfind("Couldn't reach " + service + ": ", 0), 0u)
        << dropped.error().text;
  }
}

TEST_F(QuorSession, SignInAnswersWithoutATokenOrAUser) {
  fake.answer("POST agents.test/auth/v1/token",
              {{"status", 200}, {"body", "{\"access_token\":\"a\"}"}});
  auto partial =
      test::run_task(quor_connect(ctx(), "agents", "https://agents.test", QuorFake::kAgentsKey,
                                  "me@desk.example", QuorFake::kPassword));
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().text, "missing field `refresh_token`");
  EXPECT_FALSE(stored("agents").has_value());

  fake.clear_answers();
  fake.edit_service(QuorFake::kAgentsHost, [](json& svc) { svc["omit_user"] = true; });
  connect("agents");
  EXPECT_EQ(stored("agents")->user_id, "");
}

TEST_F(QuorSession, StoredRecordWithAnInsecureAddressIsNeverSent) {
  Conn r = record("agents");
  r.url = "http://agents.test";
  store(r);
  auto s = test::run_task(quor_refresh_session(ctx(), r));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "The service address must start with https://.");
  EXPECT_EQ(fake.request_count(), 0u);
}

// A redirect is an answer like any other: never followed, least of all to another host.
TEST_F(QuorSession, RedirectsAreNotFollowed) {
  connect("engine");
  fake.answer(refresh_key("engine"),
              {{"status", 307}, {"headers", {{"Location", "https://agents.test/steal"}}}});
  auto s = test::run_task(quor_refresh_session(ctx(), *stored("engine")));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text,
            "Couldn't reach QuorEngine just now (307 Temporary Redirect). Nothing is wrong with "
            "your sign-in — it will retry on its own.");
  EXPECT_TRUE(fake.requests("POST", "/steal").empty());
}

// Whatever fails, no password, key or token shows in a message, the debug log or the store.
TEST_F(QuorSession, SecretsStayOutOfMessagesLogsAndTheStore) {
  connect("engine");
  connect("agents");
  std::vector<std::string> errors;
  auto note = [&errors](const auto& r) {
    if (!r.ok()) errors.push_back(app_error_display(r.error()));
  };
  // A refused refresh whose silent sign-in fails, then one whose new token cannot be stored.
  fake.answer(refresh_key("agents"), {{"status", 401}, {"body", "{}"}});
  fake.answer(sign_in_key("agents"), {{"status", 400}, {"body", "{\"error\":\"invalid_grant\"}"}});
  note(test::run_task(quor_agents(ctx())));
  fake.clear_answers();
  fake.answer("GET agents.test/rest/v1/leads", {{"close", true}});
  note(test::run_task(quor_agent_buyers(ctx(), "a1")));
  creds = std::make_shared<test::RefusingWrites>(creds);
  fake.answer(refresh_key("engine"), {{"status", 422}, {"body", "{}"}});
  note(test::run_task(quor_refresh_session(ctx(), *stored("engine"))));
  note(test::run_task(quor_connect(ctx(), "engine", "https://engine.test", QuorFake::kEngineKey,
                                   "me@desk.example", QuorFake::kPassword)));
  ASSERT_GE(errors.size(), 3u);
  ASSERT_GE(log_lines().size(), 3u);

  std::vector<std::string> secrets = {QuorFake::kPassword, QuorFake::kEngineKey,
                                      QuorFake::kAgentsKey};
  for (const auto& [host, svc] : fake.state()["hosts"].items()) {
    for (const auto& [token, sid] : svc["tokens"].items()) secrets.push_back(token);
    for (const auto& [sid, session] : svc["sessions"].items()) {
      secrets.push_back(session["refresh"]);
      for (const auto& used : session["used"]) secrets.push_back(used);
    }
  }
  std::string disk;
  for (const char* name : {"durideda.db", "durideda.db-wal", "durideda-debug.log"})
    disk += test::read_file(data_dir() / name);
  for (const auto& secret : secrets) {
    EXPECT_EQ(disk.find(secret), std::string::npos) << secret;
    for (const auto& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
  }
}

// A service that quotes the sign-in request back in its refusal (as text inside its JSON, and
// as the object sent): neither the message nor the debug log shows the password, however the
// quote escaped it, at quor_connect or at a silent sign-in.
TEST_F(QuorSession, EchoedSignInRequestsLoseTheirSecrets) {
  const std::string password = "Tr0ub4dor&3 \"\u00f6/\\x";
  fake.edit_service(QuorFake::kAgentsHost, [](json& svc) { svc["echo_requests"] = true; });
  auto r = test::run_task(quor_connect(ctx(), "agents", QuorFake::url(QuorFake::kAgentsHost),
                                       QuorFake::kAgentsKey, "me@desk.example", password));
  ASSERT_FALSE(r.ok());
  const std::string& text = r.error().text;
  EXPECT_EQ(text.rfind("QuorAgents sign-in failed (400 Bad Request). Check the email and "
                       "password. rejected ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("[hidden]"), std::string::npos) << text;  // the echo was quoted
  EXPECT_EQ(text.find("Tr0ub4dor"), std::string::npos) << text;
  const auto echoed = fake.requests("POST", "/auth/v1/token", QuorFake::kAgentsHost);
  ASSERT_EQ(echoed.size(), 1u);

  store(record("agents", password));
  fake.answer(refresh_key("agents"), {{"status", 401}, {"body", "{}"}});
  auto renewed = test::run_task(quor_refresh_session(ctx(), *stored("agents")));
  ASSERT_FALSE(renewed.ok());
  EXPECT_EQ(renewed.error().text, renewal_message("agents"));
  bool logged = false;
  for (const auto& line : log_lines()) {
    logged = logged || line.find("silent re-auth failed") != std::string::npos;
    EXPECT_EQ(line.find("Tr0ub4dor"), std::string::npos) << line;
  }
  EXPECT_TRUE(logged);
}

// A service that writes the sign-in password back in its refusal, in each form a careless
// service may use: neither quor_connect's error nor the silent sign-in's debug-log line shows
// any of it (taken out, or the answer not shown at all).
TEST_F(QuorSession, APasswordEchoedInAnyFormNeverShows) {
  const std::string password = "P\u00e4 ss+w&rd<\"x'>-9/Qz%1";
  const std::string lead =
      "QuorAgents sign-in failed (400 Bad Request). Check the email and password. ";
  store(record("agents", password));
  fake.answer(refresh_key("agents"), {{"status", 401}, {"body", "{}"}});
  for (const auto& form : test::echo_forms()) {
    SCOPED_TRACE(form);
    fake.answer(sign_in_key("agents"), {{"status", 400},
                                        {"echo", {{"form", form}, {"field", "password"}}},
                                        {"body", "rejected {echo}"}});
    std::filesystem::remove(data_dir() / "durideda-debug.log");
    const std::size_t before = fake.echoes().size();
    auto connected =
        test::run_task(quor_connect(ctx(), "agents", QuorFake::url(QuorFake::kAgentsHost),
                                    QuorFake::kAgentsKey, "me@desk.example", password));
    ASSERT_FALSE(connected.ok());
    auto renewed = test::run_task(quor_refresh_session(ctx(), *stored("agents")));
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(renewed.error().text, renewal_message("agents"));
    std::string logged;
    for (const auto& line : log_lines())
      if (line.starts_with("quor(agents): silent re-auth failed. ")) logged = line;
    const std::vector<std::string> echoes = fake.echoes();
    ASSERT_EQ(echoes.size(), before + 2);
    for (const std::string& text : {connected.error().text, logged}) {
      const auto at = text.find(lead);
      ASSERT_NE(at, std::string::npos) << text;
      const std::string rest = text.substr(at + lead.size());
      EXPECT_TRUE((rest.starts_with("rejected ") && rest.find("[hidden]") != std::string::npos) ||
                  rest == kAnswerWithheld)
          << text;
      for (std::size_t i = before; i < echoes.size(); ++i)
        EXPECT_EQ(test::shown_piece(text, password, echoes[i]), "") << text;
    }
  }
}

// A value the caller gave is quoted by its beginning only.
TEST_F(QuorSession, AHugeKindIsQuotedShort) {
  auto r =
      test::run_task(quor_connect(ctx(), std::string(10u << 20, 'k'), "https://engine.test",
                                  QuorFake::kEngineKey, "me@desk.example", QuorFake::kPassword));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "unknown service kind 'kkkkkkkk…'");
  EXPECT_EQ(fake.request_count(), 0u);
}

// Operations of one service that start together present one refresh token each in turn, so
// a service that ends a session on a reused token never sees one.
TEST_F(QuorSession, OperationsRefreshingTogetherNeverReuseAToken) {
  fake.edit_service(QuorFake::kAgentsHost, [](json& svc) {
    svc["reuse_detection"] = true;
    svc["tables"]["agents"] = json::array({{{"id", "a1"}, {"archived", false}}});
    svc["tables"]["leads"] = json::array();
  });
  connect("agents");
  // Each renewal answers late, so the two would overlap if nothing kept them apart.
  fake.answer(refresh_key("agents"), {{"service", "quor"}, {"delay", 0.4}});

  std::promise<bool> a_done, b_done;
  auto buyers = [](QuorContext c, std::promise<bool>& p) -> rt::Task<void> {
    auto r = co_await quor_agent_buyers(std::move(c), "a1");
    p.set_value(r.ok());
  };
  auto overview = [](QuorContext c, std::promise<bool>& p) -> rt::Task<void> {
    auto r = co_await quor_agents(std::move(c));
    p.set_value(r.ok());
  };
  rt::spawn(buyers(ctx(), a_done));
  rt::spawn(overview(ctx(), b_done));
  EXPECT_TRUE(a_done.get_future().get());
  EXPECT_TRUE(b_done.get_future().get());

  for (const auto& line : log_lines())
    EXPECT_EQ(line.find("refresh token rejected"), std::string::npos) << line;
  EXPECT_FALSE(fake.state()["hosts"][QuorFake::kAgentsHost].contains("reuse_detected"));
  EXPECT_EQ(fake.requests("POST", "/auth/v1/token", QuorFake::kAgentsHost).size(), 1u + 3u);
}

}  // namespace
}  // namespace qd
