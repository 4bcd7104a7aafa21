/*
 * Runs one maintenance pass after a start-up delay, then ends. It reads the stored time of the
 * last integrity check, truncates the write-ahead log, checks and if need be reindexes the store
 * when that time is old enough, and last marks leads who replied. Each stage takes the store lock
 * anew, so other users can get in between, and a failed lock ends the pass there.
 */
#include "worker/maintenance.hpp"

#include <charconv>
#include <string_view>

#include "lib/debug_log.hpp"
#include "outreach/reply_detection.hpp"
#include "store/settings.hpp"
#include "store/store_helpers.hpp"

namespace qd {

std::int64_t parse_last_integrity_check(const std::optional<std::string>& stored) {
  if (!stored) return 0;
  // Unreadable text counts as 0, the same as no stamp.
  return parse_setting_i64(*stored).value_or(0);
}

bool integrity_check_due(std::int64_t now, std::int64_t last) {
  // Computed without overflow: a far-future stamp is simply not due.
  if (last > now) return false;
  // Unsigned subtraction stays exact even for a negative `last`: now 100 and last -5 give 105. An
  // age equal to the interval is not yet due.
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(last) >
         static_cast<std::uint64_t>(kIntegrityCheckEvery);
}

rt::Task<void> startup_maintenance_task(std::shared_ptr<Db> db, Clock clock,
                                        MaintenanceConfig cfg) {
  co_await rt::sleep_for(cfg.initial_delay);
  if (!db) co_return;

  const std::int64_t now = clock.now_unix();
  std::int64_t last = 0;
  {
    auto g = db->lock();
    if (!g) co_return;
    auto v = read_setting(g->conn(), kLastIntegrityCheckKey);
    last = parse_last_integrity_check(v ? *v : std::nullopt);
  }

  // Started before the lock is taken, so the logged time includes waiting for it.
  const auto started = std::chrono::steady_clock::now();
  bool checked = false;
  std::optional<std::string> unclean;  // the check's answer when it was not "ok"
  bool reindex_ok = true;
  {
    auto g = db->lock();
    if (!g) co_return;
    sql::Connection& c = g->conn();
    if (auto st = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)"); st) (void)st->step();
    if (integrity_check_due(now, last)) {
      checked = true;
      // Stays "error" if the check cannot be prepared, stepped or read, which then leads to
      // REINDEX as well.
      std::string answer = "error";
      if (auto st = c.prepare("PRAGMA quick_check(1)"); st) {
        auto has = st->step();
        if (has && *has) {
          auto t = st->row().get<std::string>(0);
          if (t) answer = *t;
        }
      }
      if (answer != "ok") {
        unclean = answer;
        // The outcome only reaches the log: the stamp below is written either way, so a failed
        // REINDEX waits for the next due check.
        reindex_ok = c.execute_batch("REINDEX;").ok();
      }
      (void)write_setting(c, kLastIntegrityCheckKey, std::to_string(now));
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  if (unclean) {
    debug_log("maintenance: integrity check answered \"" + *unclean + "\"; REINDEX ran" +
              (reindex_ok ? "" : " and failed"));
  }
  debug_log(std::string("maintenance: wal checkpoint") + (checked ? " + integrity check" : "") +
            " took " + std::to_string(ms) + "ms");

  // Leads who answered while the program was closed stop their sequences before any send.
  {
    auto g = db->lock();
    if (!g) co_return;
    const std::uint64_t marked = detect_lead_replies(g->conn(), clock.now_unix());
    if (marked > 0) {
      debug_log("outreach: marked " + std::to_string(marked) +
                " lead(s) as already-replied at startup");
    }
  }
}

}  // namespace qd
