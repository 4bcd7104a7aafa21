// Link commands against a real store and a private Secret Service.
#include <gtest/gtest.h>

#include "integrations/quor/service_records.hpp"
#include "ipc/command_harness.hpp"
#include "support/refusing_removals.hpp"
#include "support/secret_service.hpp"

namespace qd {
namespace {

using nlohmann::json;
using test::CommandHarness;

// Names one saved secret: the credential store finds it by service and user together.
struct Entry {
  const char* service;
  const char* user;
};
// SetUp removes these before each test, so that nothing saved by an earlier one is seen. An entry
// that a new test writes belongs in this list too.
constexpr Entry kEntries[] = {
    {"DuriDeda-QuorEngine", "quorengine"},
    {"DuriDeda-QuorEngine", "quoragents"},
    {"DuriDeda-Joplin", "token"},
    {"DuriDeda-Joplin", "port"},
    {"DuriDeda-AI", "openai"},
    {"DuriDeda-AI", "relay"},
    {"DuriDeda-GCal", "refresh_token"},
    {"DuriDeda-GCal", "client_id"},
    {"DuriDeda-GCal", "client_secret"},
};

// Builds a record with each of these fields filled and writes it with conn_to_text. The fields
// matter: quor_status reports a record that has only kind and url as not connected.
std::string conn_text(const std::string& kind, const std::string& email) {
  Conn c;
  c.kind = kind;
  c.url = "https://quor.example.com";
  c.anon_key = "anon";
  c.refresh_token = "refresh";
  c.user_id = "u1";
  c.org_id = "o1";
  c.email = email;
  return conn_to_text(c);
}

// The test and the harness share one credential store. Tests write and inspect entries directly
// through put and has, while the commands reach the same entries through h_.
class LinkCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, as the store made next needs the Secret Service.
    QD_REQUIRE_SECRET_SERVICE();
    creds_ = make_secret_service_store();
    h_ = std::make_unique<CommandHarness>(creds_);
    // Removing an entry that does not exist counts as success, so this also passes when there is
    // nothing to clear.
    for (const auto& e : kEntries) ASSERT_TRUE(creds_->remove(e.service, e.user));
  }
  void put(const char* service, const char* user, const std::string& value) {
    ASSERT_TRUE(creds_->set(service, user, value));
  }
  // The look-up has two layers: the outer tells whether it worked, the inner whether there is an
  // entry. False stands for a failure of either, and an entry with an empty text counts as
  // present.
  bool has(const char* service, const char* user) {
    auto got = creds_->get(service, user);
    return got && got->has_value();
  }

  std::shared_ptr<CredentialStore> creds_;
  std::unique_ptr<CommandHarness> h_;
};

TEST_F(LinkCommandsTest, StatusAnswersWithAndWithoutTheirEntry) {
  struct Case {
    const char* cmd;
    json args;
    Entry entry;
    std::string value;
  };
  // The entry's existence decides, not its content: an empty token and a key of three spaces are
  // both reported as true.
  const Case cases[] = {
      {"joplin_connected", json::object(), {"DuriDeda-Joplin", "token"}, "tok"},
      {"joplin_connected", json::object(), {"DuriDeda-Joplin", "token"}, ""},
      {"ai_has_key", {{"provider", "openai"}}, {"DuriDeda-AI", "openai"}, "sk-1"},
      {"ai_has_key", {{"provider", "openai"}}, {"DuriDeda-AI", "openai"}, "   "},
      {"gcal_connected", json::object(), {"DuriDeda-GCal", "refresh_token"}, "rt"},
  };
  for (const auto& c : cases) {
    // Several cases use the same entry, so each one first clears what the case before it saved.
    ASSERT_TRUE(creds_->remove(c.entry.service, c.entry.user));
    EXPECT_EQ(h_->ok(c.cmd, c.args), false) << c.cmd;
    put(c.entry.service, c.entry.user, c.value);
    EXPECT_EQ(h_->ok(c.cmd, c.args), true) << c.cmd << " '" << c.value << "'";
  }
  // A key for one provider says nothing of another; an empty provider has no entry.
  EXPECT_EQ(h_->ok("ai_has_key", {{"provider", "relay"}}), false);
  EXPECT_EQ(h_->ok("ai_has_key", {{"provider", ""}}), false);
}

// The two records are judged separately. One that is missing, unreadable or incomplete gives false
// and an empty address for its own half, with no error and no effect on the other half.
TEST_F(LinkCommandsTest, QuorStatus) {
  // The answer is compared as text, so the order of its keys counts as well.
  auto state = [&] { return h_->ok("quor_status").dump(); };
  EXPECT_EQ(state(), R"({"engine":false,"engine_email":"","agents":false,"agents_email":""})");

  put("DuriDeda-QuorEngine", "quorengine", conn_text("engine", "me@example.com"));
  put("DuriDeda-QuorEngine", "quoragents", "{not json");
  EXPECT_EQ(state(),
            R"({"engine":true,"engine_email":"me@example.com","agents":false,"agents_email":""})");

  // Writing to an existing entry replaces it. This swaps the roles: agents is now complete and
  // engine is not.
  put("DuriDeda-QuorEngine", "quoragents", conn_text("agents", "agent@example.com"));
  put("DuriDeda-QuorEngine", "quorengine", R"({"kind":"engine","url":"u"})");  // incomplete
  EXPECT_EQ(
      state(),
      R"({"engine":false,"engine_email":"","agents":true,"agents_email":"agent@example.com"})");
}

TEST_F(LinkCommandsTest, DisconnectsSucceedWithOrWithoutEntries) {
  // quor_disconnect: only "agents" exactly names the agents record.
  struct Case {
    std::string kind;
    const char* removed;
  };
  const Case cases[] = {
      {"engine", "quorengine"}, {"", "quorengine"},       {"Agents", "quorengine"},
      {"x", "quorengine"},      {"agents", "quoragents"},
  };
  // Both entries are written afresh for each case, so the one that is gone afterwards was removed
  // by this very command.
  for (const auto& c : cases) {
    put("DuriDeda-QuorEngine", "quorengine", "e");
    put("DuriDeda-QuorEngine", "quoragents", "a");
    EXPECT_EQ(h_->ok("quor_disconnect", {{"kind", c.kind}}), nullptr);
    // Exactly one entry goes in each case, so one flag serves both checks. For "Agents" it is
    // true: quorengine must be gone and quoragents still there.
    const bool engine_gone = std::string(c.removed) == "quorengine";
    EXPECT_EQ(has("DuriDeda-QuorEngine", "quorengine"), !engine_gone) << c.kind;
    EXPECT_EQ(has("DuriDeda-QuorEngine", "quoragents"), engine_gone) << c.kind;
  }

  // A disconnect has to remove more than the entry its status command looks at: port goes with
  // token, and client_secret with refresh_token.
  put("DuriDeda-Joplin", "token", "t");
  put("DuriDeda-Joplin", "port", "41184");
  put("DuriDeda-GCal", "refresh_token", "r");
  put("DuriDeda-GCal", "client_secret", "s");
  EXPECT_EQ(h_->ok("joplin_disconnect"), nullptr);
  EXPECT_EQ(h_->ok("gcal_disconnect"), nullptr);
  EXPECT_FALSE(has("DuriDeda-Joplin", "token"));
  EXPECT_FALSE(has("DuriDeda-Joplin", "port"));
  EXPECT_FALSE(has("DuriDeda-GCal", "refresh_token"));
  EXPECT_FALSE(has("DuriDeda-GCal", "client_secret"));
  EXPECT_EQ(h_->ok("gcal_connected"), false);

  // Nothing left to delete: the same answers.
  for (const char* cmd : {"joplin_disconnect", "gcal_disconnect"}) {
    EXPECT_EQ(h_->ok(cmd), nullptr) << cmd;
  }
  EXPECT_EQ(h_->ok("quor_disconnect", {{"kind", "agents"}}), nullptr);
}

// An empty key means removal: it succeeds when nothing is saved and deletes the entry when there
// is one. Any other key replaces the saved one, so sk-2 is found after sk-1.
TEST_F(LinkCommandsTest, ProviderKeys) {
  EXPECT_EQ(h_->ok("ai_set_key", {{"provider", "openai"}, {"key", ""}}), nullptr);  // none yet
  EXPECT_EQ(h_->ok("ai_set_key", {{"provider", "openai"}, {"key", "sk-1"}}), nullptr);
  EXPECT_EQ(h_->ok("ai_set_key", {{"provider", "openai"}, {"key", "sk-2"}}), nullptr);
  EXPECT_EQ(creds_->get("DuriDeda-AI", "openai")->value_or(""), "sk-2");
  EXPECT_EQ(h_->ok("ai_has_key", {{"provider", "openai"}}), true);

  EXPECT_EQ(h_->ok("ai_set_key", {{"provider", "openai"}, {"key", ""}}), nullptr);
  EXPECT_FALSE(has("DuriDeda-AI", "openai"));
  EXPECT_EQ(h_->ok("ai_has_key", {{"provider", "openai"}}), false);

  // Saving under an empty provider is an error, whereas ai_has_key just answers false for it.
  auto bad = h_->call("ai_set_key", {{"provider", ""}, {"key", "k"}});
  ASSERT_FALSE(bad.ok);
  // rfind with position 0 can match only at the very start, so this checks the prefix and leaves
  // the rest of the text open.
  EXPECT_EQ(bad.error.rfind("keychain error: ", 0), 0u) << bad.error;

  // The status answer never carries the key.
  h_->ok("ai_set_key", {{"provider", "relay"}, {"key", "relay-key-5531"}});
  EXPECT_EQ(h_->ok("ai_has_key", {{"provider", "relay"}}).dump().find("relay-key"),
            std::string::npos);
}

TEST_F(LinkCommandsTest, GcalDisconnectKeepsTheUsersOwnCalendars) {
  auto& c = h_->conn();
  // Calendars 5 and 6 below refer to this account, so it is inserted first.
  ASSERT_TRUE(c.execute("INSERT INTO accounts (id, name, email) VALUES (1, 'A', 'a@x.com')"));
  // Rows 1, 2 and 7 are to be deleted. Rows 3 and 4 stay because of their imported and thunderbird
  // addresses, rows 5 and 6 because they have an account. Row 7 shows that letter case counts: its
  // capitals keep it from being taken for an import.
  ASSERT_TRUE(
      c.execute("INSERT INTO calendars (id, account_id, url, display_name) VALUES "
                "(1, NULL, 'team@group.calendar.google.com', 'Google'), "
                "(2, NULL, 'durideda://gtasks', 'Tasks'), "
                "(3, NULL, 'durideda://imported', 'Imported'), "
                "(4, NULL, 'durideda://thunderbird/home', 'Thunderbird'), "
                "(5, 1, 'a@x.com', 'Google of an account'), "
                "(6, 1, 'durideda://caldav/1/home', 'CalDAV'), "
                "(7, NULL, 'DURIDEDA://imported-elsewhere', 'Google id in capitals')"));
  // Each calendar gets one event, so the events left at the end show whether those of the deleted
  // calendars went with them.
  for (int cal = 1; cal <= 7; ++cal) {
    ASSERT_TRUE(c.execute("INSERT INTO events (calendar_id, uid, start_ts) VALUES (?1, ?2, 1)",
                          {cal, "ev" + std::to_string(cal)}));
  }
  // The connection is given back before the command runs, since the command works on the same
  // store. c is not used after this.
  h_->release();

  EXPECT_EQ(h_->ok("gcal_disconnect"), nullptr);

  // A failed query gives {-1}, an id no calendar has, so it cannot be mistaken for an empty table.
  auto ids = [&](const char* sql) {
    auto r =
        h_->conn().query_map(sql, {}, [](const sql::Row& row) { return row.get<std::int64_t>(0); });
    h_->release();
    return r ? *r : std::vector<std::int64_t>{-1};
  };
  // Calendars tied to a mail account stay, as do the user's imports.
  EXPECT_EQ(ids("SELECT id FROM calendars ORDER BY id"), (std::vector<std::int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(ids("SELECT calendar_id FROM events ORDER BY calendar_id"),
            (std::vector<std::int64_t>{3, 4, 5, 6}));
}

// A store that cannot remove its entries: each disconnect says the secret could not be removed,
// the entries stay, and so do Google's calendars (a retry can finish the job).
TEST_F(LinkCommandsTest, DisconnectsSayWhenTheirSecretCouldNotBeRemoved) {
  // Wraps the fixture's own store: reads go through to it and removals are refused. put and has
  // can therefore keep using creds_ to write and check the same entries.
  CommandHarness refusing(std::make_shared<test::RefusingRemovals>(creds_));
  ASSERT_TRUE(
      refusing.conn().execute("INSERT INTO calendars (id, account_id, url, display_name) VALUES "
                              "(1, NULL, 'team@group.calendar.google.com', 'Google')"));
  refusing.release();
  put("DuriDeda-QuorEngine", "quorengine", "e");
  put("DuriDeda-QuorEngine", "quoragents", "a");
  put("DuriDeda-Joplin", "token", "t");
  put("DuriDeda-Joplin", "port", "41184");
  put("DuriDeda-GCal", "refresh_token", "r");
  put("DuriDeda-GCal", "client_id", "i");

  // The whole text is compared, so the reason given by the store must follow the fixed sentence
  // unchanged.
  const std::string refused = std::string(
                                  "keychain error: could not remove the saved secret "
                                  "from the credential store: ") +
                              test::kRefusedRemovalText;
  struct Case {
    const char* cmd;
    json args;
    std::vector<Entry> kept;
  };
  const Case cases[] = {
      {"quor_disconnect", {{"kind", "engine"}}, {{"DuriDeda-QuorEngine", "quorengine"}}},
      {"quor_disconnect", {{"kind", "agents"}}, {{"DuriDeda-QuorEngine", "quoragents"}}},
      {"joplin_disconnect",
       json::object(),
       {{"DuriDeda-Joplin", "token"}, {"DuriDeda-Joplin", "port"}}},
      {"gcal_disconnect",
       json::object(),
       {{"DuriDeda-GCal", "refresh_token"}, {"DuriDeda-GCal", "client_id"}}},
  };
  // The entries are written once for all cases, because a refused removal leaves them as they
  // were.
  for (const auto& c : cases) {
    auto a = refusing.call(c.cmd, c.args);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.error, refused) << c.cmd;
    for (const auto& e : c.kept) EXPECT_TRUE(has(e.service, e.user)) << c.cmd << " " << e.user;
  }
  EXPECT_EQ(refusing.ok("gcal_connected"), true);
  // The result is kept in a variable so that the connection can be given back before the check. A
  // failed query counts as -1 and does not match.
  auto calendars = refusing.conn().query_scalar<std::int64_t>("SELECT COUNT(*) FROM calendars");
  refusing.release();
  EXPECT_EQ(std::move(calendars).value_or(-1), 1);
}

// Uses no fixture, as it needs no Secret Service. A missing store is an error for each disconnect,
// whereas a missing entry counts as success.
TEST(LinkCommandsWithoutAStore, DisconnectsSayTheStoreIsMissing) {
  CommandHarness bare(nullptr);
  for (const char* cmd : {"quor_disconnect", "joplin_disconnect", "gcal_disconnect"}) {
    // kind is passed to quor_disconnect alone; the other two are sent an empty object.
    const json args =
        std::string(cmd) == "quor_disconnect" ? json{{"kind", "engine"}} : json::object();
    auto a = bare.call(cmd, args);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.error, "keychain error: the credential store is not available") << cmd;
  }
}

}  // namespace
}  // namespace qd
