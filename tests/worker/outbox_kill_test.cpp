// qd-invoke --tasks sending a few dozen due outbox rows to a real SMTP server, killed with
// SIGKILL at random moments and restarted: no row is lost, none goes out twice, and a kill
// leaves at most the one row it interrupted failed (the others stay pending and go out).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "lib/clock.hpp"
#include "lib/paths.hpp"
#include "mail/account/mail_credentials.hpp"
#include "platform/child_process.hpp"
#include "platform/credentials.hpp"
#include "store/setup_store.hpp"
#include "support/secret_service.hpp"
#include "support/smtp_server.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

constexpr int kRows = 36;
constexpr int kKills = 22;

struct OutboxState {
  std::map<int, std::string> status;  // by row number; absent = deleted
};

// Read on a connection of its own: setup_store would run the start-up recovery.
OutboxState read_outbox(const std::filesystem::path& appdata) {
  OutboxState s;
  auto conn = open_store_connection(appdata / kAppIdentifier / kStoreFileName);
  EXPECT_TRUE(conn.ok());
  if (!conn) return s;
  auto rows =
      (*conn)->query_map("SELECT subject, status FROM outbox", {},
                         [](const sql::Row& r) -> Result<std::pair<std::string, std::string>> {
                           return std::pair{*r.get<std::string>(0), *r.get<std::string>(1)};
                         });
  for (const auto& [subject, status] : *rows) s.status[std::stoi(subject.substr(4))] = status;
  return s;
}

TEST(OutboxKill, NoRowLostOrSentTwice) {
  QD_REQUIRE_SECRET_SERVICE();
  const std::string email = "kill-" + std::to_string(::getpid()) + "@example.com";
  test::SmtpServerOptions opt;
  opt.user = email;
  test::SmtpServer server(opt);
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  test::ScopedEnv ca("SSL_CERT_FILE", server.ca_file().c_str());
  auto creds = make_secret_service_store();
  ASSERT_TRUE(keyring_set_password(*creds, email, "secret pass").ok());

  {
    auto db = setup_store();
    ASSERT_TRUE(db.ok());
    auto g = (*db)->lock();
    auto& c = g->conn();
    ASSERT_TRUE(c.execute("INSERT INTO accounts (name, email, imap_host, imap_port, smtp_host, "
                          "smtp_port, secret_ref) VALUES ('Me', ?1, '127.0.0.1', 993, "
                          "'127.0.0.1', ?2, ?1)",
                          {email, server.starttls_port()})
                    .ok());
    const auto account = c.last_insert_id();
    // Two rows fall due each second, so the runs below find new work while they are killed.
    const std::int64_t start = Clock::system_now_unix();
    for (int i = 0; i < kRows; ++i)
      ASSERT_TRUE(c.execute("INSERT INTO outbox (account_id, to_addrs, subject, body, send_at) "
                            "VALUES (?1, 'bob@example.com', ?2, 'b', ?3)",
                            {account, "row-" + std::to_string(i), start + i / 2})
                      .ok());
  }
  const std::string cmd =
      "sleep 600 | '" + std::string(QD_BINARY_DIR) + "/qd-invoke' --tasks --worker-period-ms 30";
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> when(150, 1500);
  for (int k = 0; k < kKills; ++k) {
    test::ChildProcess child({"/bin/sh", "-c", cmd}, {}, dir.path() / "invoke.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(when(rng)));
  }  // each destructor kills the process group with SIGKILL
  {
    // A last run without a kill, until nothing pending is left.
    test::ChildProcess child({"/bin/sh", "-c", cmd}, {}, dir.path() / "invoke.log");
    for (int i = 0; i < 600; ++i) {
      const auto s = read_outbox(dir.path());
      bool pending = false;
      for (const auto& [n, st] : s.status) pending |= st == "pending" || st == "sending";
      if (!pending) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  auto db = setup_store();  // a start after the last kill: recovery has run
  ASSERT_TRUE(db.ok());
  const OutboxState s = read_outbox(dir.path());
  std::map<int, int> delivered;
  for (const auto& m : server.spool()) {
    const auto at = m.data.find("Subject: row-");
    ASSERT_NE(at, std::string::npos);
    ++delivered[std::stoi(m.data.substr(at + 13))];
  }
  int sent = 0, interrupted = 0;
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE("row-" + std::to_string(i));
    const int times = delivered.count(i) ? delivered[i] : 0;
    EXPECT_LE(times, 1);
    auto it = s.status.find(i);
    if (it == s.status.end()) {
      EXPECT_EQ(times, 1);  // deleted only after it went out
      ++sent;
    } else {
      EXPECT_EQ(it->second, "failed");
      ++interrupted;
    }
  }
  EXPECT_GT(sent, 0);
  // Rows are claimed one at a time, so each kill interrupts at most one.
  EXPECT_LE(interrupted, kKills);
  // The interrupted rows carry the start-up recovery's text.
  auto g = (*db)->lock();
  auto errors = g->conn().query_map("SELECT DISTINCT COALESCE(error,'') FROM outbox", {},
                                    [](const sql::Row& r) { return r.get<std::string>(0); });
  for (const auto& e : *errors) EXPECT_EQ(e, "Interrupted - app restarted");
  RecordProperty("sent", sent);
  RecordProperty("interrupted", interrupted);
  RecordProperty("spooled", static_cast<int>(server.spool().size()));
}

}  // namespace
}  // namespace qd
