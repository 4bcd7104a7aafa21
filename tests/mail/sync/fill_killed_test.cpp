// A catch-up of new mail in a real process that is killed while it fills (as the tray's Quit,
// a logout or a restart end it): the next run, with the server unchanged, stores the rest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dovecot.hpp"
#include "support/dovecot_account.hpp"
#include "support/invoke_tool.hpp"
#include "support/secret_service.hpp"
#include "support/sync_harness.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace qd {
namespace {

using nlohmann::json;

std::vector<std::string> weekend_mails(int from, int n) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i)
    out.push_back(test::mail("a@example.com", "weekend " + std::to_string(i)));
  return out;
}

std::int64_t stored_inbox(Db& db) {
  auto g = db.lock();
  if (!g) return -1;
  auto n = g->conn().query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM messages WHERE account_id=1 AND folder='INBOX'");
  return n ? *n : -1;
}

// qd-invoke synchronising the inbox, its input and output in `dir`; the child's pid.
pid_t start_sync(const std::filesystem::path& dir) {
  const auto in = dir / "kill-requests.jsonl";
  {
    std::ofstream f(in);
    f << R"({"id": 1, "cmd": "sync_account", "args": {"accountId": 1, "folder": "INBOX"}})"
      << "\n";
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (dir / "kill-answers.jsonl").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string tool = std::string(QD_BINARY_DIR) + "/qd-invoke";
  char* argv[] = {const_cast<char*>(tool.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

TEST(FillKilled, TheNextRunStoresEveryListedMessage) {
  QD_REQUIRE_DOVECOT(dv);
  QD_REQUIRE_SECRET_SERVICE();
  constexpr int kBefore = 50, kWeekend = 4800;
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  auto u = dv->new_user();
  ASSERT_TRUE(dv->save_all(u, "INBOX", weekend_mails(0, kBefore)));
  auto db = test::invoke_store_with_account(*dv, u);
  ASSERT_TRUE(db);
  const json sync = {
      {"id", 1}, {"cmd", "sync_account"}, {"args", {{"accountId", 1}, {"folder", "INBOX"}}}};
  auto first = test::invoke_tool(dir.path(), {sync});
  ASSERT_TRUE(first[1].contains("ok")) << first[1].dump();
  ASSERT_EQ(stored_inbox(*db), kBefore);

  ASSERT_TRUE(dv->save_all(u, "INBOX", weekend_mails(kBefore, kWeekend)));
  // Each stored row costs some work more, so that the fill's steps of 500 take their time and
  // the kill lands between them.
  {
    auto g = db->lock();
    ASSERT_TRUE(g->conn()
                    .execute("CREATE TRIGGER slow_rows AFTER INSERT ON messages BEGIN SELECT "
                             "COUNT(*) FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT "
                             "i + 1 FROM n WHERE i < 5000) SELECT i FROM n); END")
                    .ok());
  }
  const pid_t pid = start_sync(dir.path());
  ASSERT_GT(pid, 0);
  // The page of 300 and the first step of the fill are written: the process ends at once.
  std::int64_t at_kill = 0;
  int status = 0;
  bool ended = false;
  while ((at_kill = stored_inbox(*db)) < kBefore + 300 + 500) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_FALSE(ended) << "the run ended before it was killed";
  at_kill = stored_inbox(*db);
  EXPECT_LT(at_kill, kBefore + kWeekend) << "killed after the fill ended: nothing to resume";
  {
    auto g = db->lock();
    ASSERT_TRUE(g->conn().execute("DROP TRIGGER slow_rows").ok());
  }

  // The server unchanged: one run stores every listed message, without a gap.
  auto next = test::invoke_tool(dir.path(), {sync});
  ASSERT_TRUE(next[1].contains("ok")) << next[1].dump();
  EXPECT_EQ(next[1]["ok"].get<std::int64_t>(), kBefore + kWeekend - at_kill);
  EXPECT_EQ(stored_inbox(*db), kBefore + kWeekend);
  auto g = db->lock();
  auto span = g->conn().query_scalar<std::int64_t>(
      "SELECT MAX(uid) - MIN(uid) + 1 FROM messages WHERE account_id=1 AND folder='INBOX'");
  ASSERT_TRUE(span.ok());
  EXPECT_EQ(*span, kBefore + kWeekend);
}

}  // namespace
}  // namespace qd
