// test_account end to end through qd-invoke against Dovecot.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "mail/imap/imap_client.hpp"
#include "support/dovecot.hpp"
#include "support/invoke_tool.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

std::map<int, json> invoke(const std::filesystem::path& dir, const std::vector<json>& requests) {
  return test::invoke_tool(dir, requests);
}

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
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Entwürfe"}), 0);
  // The order the server lists them in, read with our own client.
  imap::ConnectParams p{dv->host(), dv->port(), u.address, u.password, {}};
  auto c = test::run_task(imap::Client::connect(p));
  ASSERT_TRUE(c.ok());
  auto folders = test::run_task((*c)->list_folders());
  ASSERT_TRUE(folders.ok());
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
  EXPECT_EQ(answers[2]["err"].get<std::string>().find("nope"), std::string::npos);
  EXPECT_EQ(answers[3]["ok"], json::array());
}

}  // namespace
}  // namespace qd
