// test_account end to end through qd-invoke against Dovecot.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "mail/imap/imap_client.hpp"
#include "support/dovecot.hpp"
#include "support/fake_imap.hpp"
#include "support/invoke_tool.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

// Account details are tried out through the tool against two kinds of server: a real Dovecot,
// whose folder list must come back unchanged, and a scripted one that never finishes its list. The
// first test sends its requests through this helper and gets the answers by id. The second starts
// the tool itself, because it needs a short end wait and the exit status.
std::map<int, json> invoke(const std::filesystem::path& dir, const std::vector<json>& requests) {
  return test::invoke_tool(dir, requests);
}

// The SMTP host lies under the reserved name .test, which does not resolve in public DNS, so the
// success expected below cannot rest on reaching an SMTP server.
json new_account(const test::Dovecot& dv, const std::string& email, const std::string& pw) {
  return {{"name", "Test"},
          {"email", email},
          {"imap_host", dv.host()},
          {"imap_port", dv.port()},
          {"smtp_host", "smtp.example.test"},
          {"smtp_port", 465},
          {"password", pw}};
}

TEST(QdInvokeTestAccount, AnswersTheServersFoldersInOrderAndStoresNothing) {
  QD_REQUIRE_DOVECOT(dv);
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  auto u = dv->new_user();
  // A name outside ASCII, so the comparison covers more than plain folder names.
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Entwürfe"}), 0);
  // The order the server lists them in, read with our own client.
  imap::ConnectParams p{dv->host(), dv->port(), u.address, u.password, {}};
  auto c = test::run_task(imap::Client::connect(p));
  ASSERT_TRUE(c.ok());
  auto folders = test::run_task((*c)->list_folders());
  ASSERT_TRUE(folders.ok());
  // JSON arrays compare element by element, so the order of the folders counts as well as their
  // names.
  json want = json::array();
  for (const auto& f : *folders) want.push_back(f.name);

  auto answers =
      invoke(dir.path(), {{{"id", 1},
                           {"cmd", "test_account"},
                           {"args", {{"input", new_account(*dv, u.address, u.password)}}}},
                          {{"id", 2},
                           {"cmd", "test_account"},
                           {"args", {{"input", new_account(*dv, u.address, "nope")}}}},
                          {{"id", 3}, {"cmd", "list_accounts"}}});
  EXPECT_EQ(answers[1]["ok"], want);
  ASSERT_TRUE(answers[2].contains("err")) << answers[2].dump();
  EXPECT_EQ(answers[2]["err"].get<std::string>().rfind("imap error: login failed", 0), 0u)
      << answers[2].dump();
  // The rejected password must not turn up in the error text.
  EXPECT_EQ(answers[2]["err"].get<std::string>().find("nope"), std::string::npos);
  // Neither the successful try nor the failed one may leave an account behind.
  EXPECT_EQ(answers[3]["ok"], json::array());
}

// A server that trickles its folder list a byte at a time holds test_account far past the end
// of the input; qd-invoke answers what finished, tells the rest it was abandoned, and exits.
TEST(QdInvokeTestAccount, AtTheEndOfItsInputUnfinishedCommandsAreAbandonedAfterTheWait) {
  QD_REQUIRE_DOVECOT(dv);
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  // Dovecot supplies the host and the certificate here; the port is replaced below by that of the
  // fake server.
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  test::FakeImap server(cert, key, [](const test::FakeImap::Command& c) -> std::string {
    return c.verb == "LIST" ? test::FakeImap::kStream : "";
  });
  server.set_streamer([](const test::FakeImap::Command&, const test::FakeImap::Send& send,
                         const std::atomic<bool>& stopping) {
    // The folder name started here is never completed. The stream ends when a send fails or the
    // server is stopping.
    if (!send("* LIST () \"/\" ")) return;
    while (!stopping && send("x")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  json account = new_account(*dv, "me@example.test", "secret");
  account["imap_port"] = server.port();
  const auto in = dir.path() / "requests.jsonl";
  const auto out = dir.path() / "answers.jsonl";
  {
    // Leaving this block closes the file, so both requests are on disk before the shell opens it.
    std::ofstream f(in);
    f << json{{"id", 1}, {"cmd", "test_account"}, {"args", {{"input", account}}}}.dump() << "\n"
      << json{{"id", 2}, {"cmd", "ping"}}.dump() << "\n";
  }
  const std::string cmd = "'" + std::string(QD_BINARY_DIR) + "/qd-invoke' --end-wait-ms 500 < '" +
                          in.string() + "' > '" + out.string() + "'";
  // std::system returns a wait status, not the exit code, hence the macros.
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // something was abandoned
  std::map<int, json> answers;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    auto j = json::parse(line);
    if (j.contains("id")) answers[j["id"].get<int>()] = j;
  }
  ASSERT_EQ(answers.size(), 2u);
  // The ping came after the stuck command and was still answered, so a slow command does not hold
  // up later ones.
  EXPECT_TRUE(answers[2].contains("ok")) << answers[2].dump();
  ASSERT_TRUE(answers[1].contains("err")) << answers[1].dump();
  EXPECT_EQ(answers[1]["err"],
            "abandoned: the input ended and the command did not finish within 500 ms");
}

}  // namespace
}  // namespace qd
