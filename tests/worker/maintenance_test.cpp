/*
 * Runs the start-up maintenance task against a temporary store with a fixed clock, then judges it
 * by its new log lines, the last_integrity_check setting and the size of the write-ahead log. Each
 * test prepares the store first and calls run() afterwards, since the task reads the stamp and the
 * tables as it finds them. The rule that decides whether a check is due is also tested directly,
 * at the limits of its integers.
 */
#include "worker/maintenance.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "platform/app.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

constexpr std::int64_t kNow = 1'800'000'000;

struct Maintenance {
  MailStore store;
  App app;
  std::size_t lines_before = 0;

  Maintenance() {
    app.manage(store.db());
    app.clock = Clock::fixed(kNow);
  }

  // Returns just the lines this run added, by skipping as many as the log held beforehand.
  std::vector<std::string> run() {
    lines_before = store.log_lines().size();
    rt::asio::co_spawn(rt::io(),
                       startup_maintenance_task(app.db(), app.clock,
                                                {.initial_delay = std::chrono::milliseconds(0)}),
                       rt::asio::use_future)
        .get();
    auto all = store.log_lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(lines_before), all.end()};
  }
};

// A check is due once the stamp is over 86400 seconds old: an age of exactly 86400 is not due,
// 86401 is. Absent or unreadable stamps count as due, while one 5000 seconds ahead gives a
// negative age and does not.
TEST(Maintenance, ChecksWhenTheLastCheckIsMoreThanADayOld) {
  struct Case {
    std::optional<std::string> stored;
    bool checks;
  } cases[] = {
      {std::nullopt, true},
      {"", true},
      {"abc", true},
      {std::to_string(kNow - 86400), false},
      {std::to_string(kNow - 86401), true},
      {" " + std::to_string(kNow - 86401) + "\n", true},
      {std::to_string(kNow - 10), false},
      {std::to_string(kNow + 5000), false},  // a stamp from the future
      {"-9223372036854775808", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    Maintenance m;
    if (c.stored)
      m.store.exec("INSERT INTO settings (key, value) VALUES ('last_integrity_check', ?1)",
                   {*c.stored});
    const auto lines = m.run();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = c.checks ? "maintenance: wal checkpoint + integrity check took "
                                        : "maintenance: wal checkpoint took ";
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "ms");
    // A run that checks stamps the clock's time; one that skips the check must leave the stored
    // text untouched.
    EXPECT_EQ(m.store.setting("last_integrity_check"),
              c.checks ? std::optional<std::string>(std::to_string(kNow)) : c.stored);
  }
}

TEST(Maintenance, UncleanCheckIsLoggedAndStillStamped) {
  Maintenance m;
  // A NOT NULL column holding NULL: quick_check reports it.
  m.store.exec("CREATE TABLE probe (a INTEGER, b INTEGER)");
  // The NULL must go in before the schema text is edited, while the column still allows it.
  m.store.exec("INSERT INTO probe VALUES (1, NULL)");
  m.store.exec("PRAGMA writable_schema=ON");
  m.store.exec(
      "UPDATE sqlite_master SET sql='CREATE TABLE probe (a INTEGER, b INTEGER NOT NULL)' WHERE "
      "name='probe'");
  // RESET also reloads the schema, so this connection sees the edited NOT NULL.
  m.store.exec("PRAGMA writable_schema=RESET");

  const auto lines = m.run();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "maintenance: integrity check answered \"NULL value in probe.b\"; REINDEX ran");
  EXPECT_EQ(lines[1].rfind("maintenance: wal checkpoint + integrity check took ", 0), 0u);
  EXPECT_EQ(m.store.setting("last_integrity_check"), std::to_string(kNow));
}

TEST(Maintenance, TruncatesTheWriteAheadLog) {
  Maintenance m;
  for (int i = 0; i < 50; ++i)
    m.store.exec("INSERT INTO settings (key, value) VALUES (?1, 'x')", {"k" + std::to_string(i)});
  // Checked recently, so nothing is written after the checkpoint.
  m.store.exec("INSERT INTO settings (key, value) VALUES ('last_integrity_check', ?1)",
               {std::to_string(kNow)});
  const auto wal = m.store.dir() / "data" / "durideda.db-wal";
  // Without this the final size of 0 would prove nothing, as the log might have been empty all
  // along.
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  m.run();
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

TEST(Maintenance, DueRuleAtTheEdges) {
  EXPECT_FALSE(integrity_check_due(86400, 0));
  EXPECT_TRUE(integrity_check_due(86401, 0));
  EXPECT_FALSE(integrity_check_due(0, INT64_MAX));
  // The true difference does not fit in 64 bits, so a plain subtraction would overflow.
  EXPECT_TRUE(integrity_check_due(INT64_MAX, INT64_MIN));
}

}  // namespace
}  // namespace qd
