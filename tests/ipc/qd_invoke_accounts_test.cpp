// The account commands end to end through the qd-invoke tool with a real keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "mail/account/mail_credentials.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

// Runs the lines through qd-invoke and answers its output lines by request id.
std::map<int, json> run_qd_invoke(const std::filesystem::path& dir,
                                  const std::vector<json>& requests,
                                  const std::string& env_prefix = "") {
  const auto in = dir / "requests.jsonl";
  const auto out = dir / "answers.jsonl";
  {
    // The inner scope closes the stream, which flushes the requests to disk before the tool opens
    // the file.
    std::ofstream f(in);
    for (const auto& r : requests) f << r.dump() << "\n";
  }
  // The prefix lands directly before the quoted program, so the shell reads it as variable
  // assignments for this one command; it has to end with a space. The single quotes keep paths
  // with blanks whole, but a path must not contain a single quote itself.
  const std::string cmd = env_prefix + "'" + QD_BINARY_DIR + "/qd-invoke' < '" + in.string() +
                          "' > '" + out.string() + "'";
  // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be used
  // in a function that returns a map.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::map<int, json> answers;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) {
    // A line that is not JSON makes parse throw, which fails the calling test.
    json j = json::parse(line);
    // Lines without an id are skipped, and if an id appears twice the later line wins.
    if (j.contains("id")) answers[j["id"].get<int>()] = j;
  }
  return answers;
}

// A file that cannot be opened reads as an empty string, so the caller may name files that need
// not exist, such as a write-ahead log.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Two runs of the tool share one data folder and one keyring, so the second run must find account
// 1 as the first left it.
TEST(QdInvokeAccounts, AddListGetUpdateDelete) {
  QD_REQUIRE_SECRET_SERVICE();
  test::TempDir dir;
  // The tool inherits this variable through std::system, so it has to be set before the first run.
  // Being declared after dir, it is destroyed before the folder is.
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  auto creds = make_secret_service_store();
  const std::string email = "invoke@example.com";
  // The keyring lives outside the temporary folder, so an entry left by an earlier run would still
  // be there.
  ASSERT_TRUE(keyring_delete_password(*creds, email));

  const std::string pw1 = "Invoke-First-Pw-6620";
  const std::string pw2 = "Invoke-Second-Pw-1187";
  // Request 3 repeats the email of request 1 to hit the unique constraint. Request 4 moves
  // smtp_port from 587 to 465, replaces pw1 with pw2 and pads both CalDAV values with blanks,
  // which request 5 must show trimmed.
  auto answers = run_qd_invoke(
      dir.path(), {
                      {{"id", 1},
                       {"cmd", "add_account"},
                       {"args",
                        {{"input",
                          {{"name", "Invoke"},
                           {"email", email},
                           {"imap_host", "imap.example.com"},
                           {"imap_port", 993},
                           {"smtp_host", "smtp.example.com"},
                           {"smtp_port", 587},
                           {"password", pw1}}}}}},
                      {{"id", 2}, {"cmd", "list_accounts"}},
                      {{"id", 3},
                       {"cmd", "add_account"},
                       {"args",
                        {{"input",
                          {{"name", "Again"},
                           {"email", email},
                           {"imap_host", "h"},
                           {"imap_port", 1},
                           {"smtp_host", "h"},
                           {"smtp_port", 1},
                           {"password", "not-this-one"}}}}}},
                      {{"id", 4},
                       {"cmd", "update_account"},
                       {"args",
                        {{"accountId", 1},
                         {"input",
                          {{"name", "Invoke 2"},
                           {"imap_host", "imap.example.com"},
                           {"imap_port", 993},
                           {"smtp_host", "smtp.example.com"},
                           {"smtp_port", 465},
                           {"password", pw2},
                           {"caldav_url", "  https://dav.example.com/  "},
                           {"caldav_user", " me "}}}}}},
                      {{"id", 5}, {"cmd", "get_account"}, {"args", {{"accountId", 1}}}},
                  });
  // Indexing the map with an absent id would insert a null answer, whose "ok" equals nullptr like
  // a real empty reply, so the count is settled first.
  ASSERT_EQ(answers.size(), 5u);
  // The reply is the new account's id. It is 1 in a fresh store, which requests 4 and 5 count on
  // when they pass accountId 1.
  EXPECT_EQ(answers[1]["ok"], 1);
  EXPECT_EQ(answers[2]["ok"][0]["email"], email);
  EXPECT_EQ(answers[3]["err"], "database error: UNIQUE constraint failed: accounts.email");
  EXPECT_EQ(answers[4]["ok"], nullptr);
  EXPECT_EQ(answers[5]["ok"]["name"], "Invoke 2");
  EXPECT_EQ(answers[5]["ok"]["smtp_port"], 465);
  EXPECT_EQ(answers[5]["ok"]["caldav_url"], "https://dav.example.com/");
  EXPECT_EQ(answers[5]["ok"]["caldav_user"], "me");
  // The update carries no email, yet the new password must end up under the address given when the
  // account was added.
  EXPECT_EQ(keyring_get_password(*creds, email).value_or(""), pw2);

  // Before the delete: the store files and the log hold the account but no password.
  const auto data = dir.path() / "com.quordesk.app";
  std::string disk;
  // Recent SQLite writes may sit only in the -wal file until a checkpoint, so it is searched along
  // with the database.
  for (const char* name : {"durideda.db", "durideda.db-wal", "durideda-debug.log"}) {
    disk += read_all(data / name);
  }
  // Finding the email shows that stored data was really read; on an empty string the password
  // searches below would succeed without testing anything.
  EXPECT_NE(disk.find(email), std::string::npos);
  // The third password belongs to the refused add, which must not leave it on disk either.
  for (const auto& pw : {pw1, pw2, std::string("not-this-one")}) {
    EXPECT_EQ(disk.find(pw), std::string::npos) << pw;
  }

  answers = run_qd_invoke(dir.path(),
                          {{{"id", 6}, {"cmd", "delete_account"}, {"args", {{"accountId", 1}}}},
                           {{"id", 7}, {"cmd", "list_accounts"}}});
  EXPECT_EQ(answers[6]["ok"], nullptr);
  EXPECT_EQ(answers[7]["ok"], json::array());
  // Deleting the account has to clear its keyring entry as well as its row.
  EXPECT_FALSE(keyring_get_password(*creds, email));
}

// Without a reachable secret service the credential store fails: writes are refused with
// its error and write nothing else, status answers are false, and a disconnect says it could
// not remove its secret.
TEST(QdInvokeAccounts, UnreachableSecretService) {
  // No secret service is required here: the bus address passed to the tool names a socket path
  // inside the new temporary folder, where nothing listens.
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  auto answers = run_qd_invoke(
      dir.path(),
      {
          {{"id", 1},
           {"cmd", "add_account"},
           {"args",
            {{"input",
              {{"name", "N"},
               {"email", "n@example.com"},
               {"imap_host", "h"},
               {"imap_port", 993},
               {"smtp_host", "h"},
               {"smtp_port", 587},
               {"password", "pw"}}}}}},
          {{"id", 2}, {"cmd", "list_accounts"}},
          {{"id", 3}, {"cmd", "ai_set_key"}, {"args", {{"provider", "openai"}, {"key", "k"}}}},
          {{"id", 4}, {"cmd", "ai_has_key"}, {"args", {{"provider", "openai"}}}},
          {{"id", 5}, {"cmd", "gcal_connected"}},
          {{"id", 6}, {"cmd", "joplin_disconnect"}},
          {{"id", 7}, {"cmd", "quor_status"}},
      },
      "DBUS_SESSION_BUS_ADDRESS='unix:path=" + (dir.path() / "no-bus").string() + "' ");
  ASSERT_EQ(answers.size(), 7u);
  for (int id : {1, 3}) {
    const std::string err = answers[id].value("err", "");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". An
    // answer without "err" yields an empty string and fails this check.
    EXPECT_EQ(err.rfind("keychain error: ", 0), 0u) << id << ": " << answers[id].dump();
    // The prefix alone is not enough; some text about the cause must follow it.
    EXPECT_GT(err.size(), std::string("keychain error: ").size());
  }
  // Request 1 was refused for its password, so no account row may remain from it.
  EXPECT_EQ(answers[2]["ok"], json::array());
  EXPECT_EQ(answers[4]["ok"], false);
  EXPECT_EQ(answers[5]["ok"], false);
  EXPECT_EQ(answers[6].value("err", "").rfind(
                "keychain error: could not remove the saved secret from the credential "
                "store: ",
                0),
            0u)
      << answers[6].dump();
  // This status is an object rather than a plain boolean, so its engine member is compared.
  EXPECT_EQ(answers[7]["ok"]["engine"], false);
}

}  // namespace
}  // namespace qd
