// The maker's services end to end: qd-invoke with the desktop's keyring (gnome-keyring on a
// private bus) and the fake services reached through its environment.
#include <gtest/gtest.h>

#include <sstream>

#include "integrations/quor/conn_store.hpp"
#include "support/invoke_tool.hpp"
#include "support/quor_fake.hpp"
#include "support/secret_service.hpp"

namespace qd {
namespace {

using nlohmann::json;
using test::QuorFake;

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

TEST(QdInvokeQuor, ConnectAndUseBothServicesWithTheKeyring) {
  QD_REQUIRE_SECRET_SERVICE();
  test::TempDir dir;
  // Puts the tool's data under the temporary directory, where the store files are read back later
  // on.
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  QuorFake fake;
  ASSERT_TRUE(fake.ok());
  // The fake's certificate comes from its own authority, which a TLS client would otherwise
  // refuse. The variable names that authority's file to the tool, and the next one passes on the
  // fake's connection targets.
  test::ScopedEnv trust("SSL_CERT_FILE", fake.ca_file().c_str());
  test::ScopedEnv connect_to("QD_CONNECT_TO", joined(fake.connect_to()).c_str());
  test::ScopedEnv app_origin("QD_APP_ORIGIN", QuorFake::url(QuorFake::kAppHost).c_str());
  // With reuse detection on, the fake notes when a renewal token is presented a second time; the
  // test checks for that mark after the commands have run. The single lead serves two of them: its
  // agent_id makes it a buyer of a1, and its two release flags let the sync pull it.
  fake.edit_service(QuorFake::kAgentsHost, [](json& svc) {
    svc["reuse_detection"] = true;
    svc["tables"]["agents"] = json::array({{{"id", "a1"}, {"archived", false}, {"name", "Scout"}}});
    svc["tables"]["suppressions"] = json::array();
    svc["tables"]["leads"] = json::array({{{"id", "b1"},
                                           {"agent_id", "a1"},
                                           {"outreach_ready", true},
                                           {"released_to_outreach", true},
                                           {"public_contact", {{"email", "Buyer@Shop.example"}}}}});
  });

  // Builds one quor_connect request. The id is what the answers are looked up by afterwards, so it
  // must be unique within a call.
  auto connect = [](int id, const char* kind, const char* host, const char* key) {
    return json{{"id", id},
                {"cmd", "quor_connect"},
                {"args",
                 {{"kind", kind},
                  {"url", QuorFake::url(host)},
                  {"anonKey", key},
                  {"email", "me@desk.example"},
                  {"password", QuorFake::kPassword}}}};
  };
  auto first = test::invoke_tool(
      dir.path(), {connect(1, "engine", QuorFake::kEngineHost, QuorFake::kEngineKey),
                   connect(2, "agents", QuorFake::kAgentsHost, QuorFake::kAgentsKey)});
  // The engine answers with the organisation the account belongs to; the agents service has none
  // to give and answers with an empty string.
  EXPECT_EQ(first[1]["ok"], "org-1") << first[1].dump();
  EXPECT_EQ(first[2]["ok"], "") << first[2].dump();

  // Side by side: each renewal reads the token the previous one stored.
  auto answers = test::invoke_tool(
      dir.path(), {{{"id", 1}, {"cmd", "quor_status"}},
                   {{"id", 2}, {"cmd", "quor_agents"}},
                   {{"id", 3}, {"cmd", "quor_agent_buyers"}, {"args", {{"agentId", "a1"}}}},
                   {{"id", 4}, {"cmd", "quor_sync"}},
                   {{"id", 5},
                    {"cmd", "quor_create_agent"},
                    {"args",
                     {{"agentName", "New"},
                      {"company", "Co"},
                      {"products", "oil"},
                      {"markets", {"UK"}},
                      {"buyerTypes", json::array()},
                      {"perWeek", 20}}}},
                   {{"id", 6}, {"cmd", "quor_discover"}, {"args", {{"agentId", "a1"}}}},
                   {{"id", 7}, {"cmd", "quor_create_agent"}, {"args", {{"perWeek", 2.5}}}}});
  EXPECT_EQ(answers[1]["ok"],
            json::parse(R"({"engine":true,"engine_email":"me@desk.example","agents":true,)"
                        R"("agents_email":"me@desk.example"})"));
  ASSERT_TRUE(answers[2].contains("ok")) << answers[2].dump();
  EXPECT_EQ(answers[2]["ok"][0]["emails"], json::array({"buyer@shop.example"}));
  ASSERT_TRUE(answers[3].contains("ok")) << answers[3].dump();
  EXPECT_EQ(answers[3]["ok"][0]["email"], "buyer@shop.example");
  EXPECT_EQ(answers[4]["ok"],
            json::parse(R"({"pulled":1,"suppressed":0,"promoted":0,"statuses":0})"))
      << answers[4].dump();
  EXPECT_TRUE(answers[5]["ok"].is_string()) << answers[5].dump();
  EXPECT_EQ(answers[6]["ok"], json::parse(R"({"already_ran":false,"found":0})"))
      << answers[6].dump();
  // The missing name is reported ahead of the fractional perWeek. Comparing just the start leaves
  // the detail after the colon free to change.
  EXPECT_EQ(answers[7]["err"].get<std::string>().rfind(
                "invalid args `agentName` for command `quor_create_agent`: ", 0),
            0u)
      << answers[7].dump();
  // Had two commands renewed with the same token, the fake would have set this mark.
  EXPECT_FALSE(fake.state()["hosts"][QuorFake::kAgentsHost].contains("reuse_detected"));

  // No password, key or token in an answer, the store files or the debug log.
  std::vector<std::string> secrets = {QuorFake::kPassword, QuorFake::kEngineKey,
                                      QuorFake::kAgentsKey};
  for (const auto& [host, svc] : fake.state()["hosts"].items())
    for (const auto& [token, sid] : svc["tokens"].items()) secrets.push_back(token);
  std::string disk;
  // The write-ahead log is read along with the database because SQLite may still hold recent
  // writes there and not in the main file.
  for (const char* name : {"durideda.db", "durideda.db-wal", "durideda-debug.log"})
    disk += test::read_file(dir.path() / "com.quordesk.app" / name);
  // The answers are joined into one text, so a secret is found whichever command let it out.
  std::ostringstream all_answers;
  for (const auto& [id, a] : answers) all_answers << a.dump();
  for (const auto& s : secrets) {
    EXPECT_EQ(disk.find(s), std::string::npos) << s;
    EXPECT_EQ(all_answers.str().find(s), std::string::npos) << s;
  }

  // Disconnects both kinds through the tool itself, and the status then has to show neither as
  // connected.
  auto cleanup = test::invoke_tool(
      dir.path(), {{{"id", 1}, {"cmd", "quor_disconnect"}, {"args", {{"kind", "engine"}}}},
                   {{"id", 2}, {"cmd", "quor_disconnect"}, {"args", {{"kind", "agents"}}}},
                   {{"id", 3}, {"cmd", "quor_status"}}});
  EXPECT_EQ(cleanup[3]["ok"]["engine"], false);
  EXPECT_EQ(cleanup[3]["ok"]["agents"], false);
}

}  // namespace
}  // namespace qd
