#include "worker/fts_backfill.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <sqlite3.h>

#include "lib/debug_log.hpp"
#include "store/settings.hpp"
#include "store/store_helpers.hpp"

namespace qd {

namespace {

std::atomic<bool> g_fts_ready{false};  // process-wide: raised once the index is complete

constexpr std::int64_t kFirstAdaptiveBatch = 64;
constexpr std::int64_t kMinAdaptiveBatch = 8;

constexpr std::string_view kColumns =
    "from_name, from_addr, subject, snippet, body_text, to_addrs, cc";

// The cursor as the under-way triggers read it; the task only ever stores canonical decimals.
constexpr std::string_view kStoredCursor =
    "(SELECT CAST(value AS INTEGER) FROM settings WHERE key='fts_cursor')";

constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS msg_fts_ai; DROP TRIGGER IF EXISTS msg_fts_ad; "
    "DROP TRIGGER IF EXISTS msg_fts_au;";

// Under way: only rows at or above the cursor are in the index, so only they are kept in step.
std::string under_way_triggers() {
  const std::string cur(kStoredCursor);
  const std::string add_new =
      "INSERT INTO msg_fts(rowid, from_name, from_addr, subject, snippet, body_text, to_addrs, "
      "cc) SELECT new.id, new.from_name, new.from_addr, new.subject, new.snippet, "
      "new.body_text, new.to_addrs, new.cc WHERE new.id >= " +
      cur + ";";
  const std::string drop_old =
      "INSERT INTO msg_fts(msg_fts, rowid, from_name, from_addr, subject, snippet, body_text, "
      "to_addrs, cc) SELECT 'delete', old.id, old.from_name, old.from_addr, old.subject, "
      "old.snippet, old.body_text, old.to_addrs, old.cc WHERE old.id >= " +
      cur + ";";
  return "CREATE TRIGGER msg_fts_ai AFTER INSERT ON messages BEGIN " + add_new +
         " END; CREATE TRIGGER msg_fts_ad AFTER DELETE ON messages BEGIN " + drop_old +
         " END; CREATE TRIGGER msg_fts_au AFTER UPDATE OF from_name, from_addr, subject, "
         "snippet, body_text, to_addrs, cc ON messages BEGIN " +
         drop_old + " " + add_new + " END;";
}

// Complete: every row is in the index.
constexpr std::string_view kFinalTriggers =
    "CREATE TRIGGER IF NOT EXISTS msg_fts_ai AFTER INSERT ON messages BEGIN INSERT INTO "
    "msg_fts(rowid, from_name, from_addr, subject, snippet, body_text, to_addrs, cc) VALUES "
    "(new.id, new.from_name, new.from_addr, new.subject, new.snippet, new.body_text, "
    "new.to_addrs, new.cc); END; "
    "CREATE TRIGGER IF NOT EXISTS msg_fts_ad AFTER DELETE ON messages BEGIN INSERT INTO "
    "msg_fts(msg_fts, rowid, from_name, from_addr, subject, snippet, body_text, to_addrs, cc) "
    "VALUES('delete', old.id, old.from_name, old.from_addr, old.subject, old.snippet, "
    "old.body_text, old.to_addrs, old.cc); END; "
    "CREATE TRIGGER IF NOT EXISTS msg_fts_au AFTER UPDATE OF from_name, from_addr, subject, "
    "snippet, body_text, to_addrs, cc ON messages BEGIN INSERT INTO msg_fts(msg_fts, rowid, "
    "from_name, from_addr, subject, snippet, body_text, to_addrs, cc) VALUES('delete', old.id, "
    "old.from_name, old.from_addr, old.subject, old.snippet, old.body_text, old.to_addrs, "
    "old.cc); INSERT INTO msg_fts(rowid, from_name, from_addr, subject, snippet, body_text, "
    "to_addrs, cc) VALUES (new.id, new.from_name, new.from_addr, new.subject, new.snippet, "
    "new.body_text, new.to_addrs, new.cc); END;";

// While the walk is under way FTS5 merges no segments inside a commit: its automatic merges
// would otherwise land in whichever batch crosses a threshold and hold the lock for a few
// hundred milliseconds. The merging is done in bounded steps of its own instead; at
// completion the defaults return.
constexpr std::string_view kMergesDeferred =
    "INSERT INTO msg_fts(msg_fts, rank) VALUES('automerge', 0); "
    "INSERT INTO msg_fts(msg_fts, rank) VALUES('crisismerge', 64); "
    "INSERT INTO msg_fts(msg_fts, rank) VALUES('usermerge', 16);";
constexpr std::string_view kMergesDefault =
    "INSERT INTO msg_fts(msg_fts, rank) VALUES('automerge', 4); "
    "INSERT INTO msg_fts(msg_fts, rank) VALUES('crisismerge', 16); "
    "INSERT INTO msg_fts(msg_fts, rank) VALUES('usermerge', 4);";
// Leaf pages written per merge step.
constexpr int kMergePages = 128;

std::optional<std::string> stored_setting(Db& db, const char* key) {
  auto g = db.lock();
  if (!g) return std::nullopt;
  auto v = read_setting(g->conn(), key);
  if (!v) return std::nullopt;
  return *v;
}

void raise(const FtsBackfillConfig& cfg) {
  (cfg.flag ? *cfg.flag : g_fts_ready).store(true, std::memory_order_relaxed);
}

}  // namespace

std::int64_t first_batch_size(const FtsBackfillConfig& cfg) {
  return cfg.hold_target.count() > 0 ? std::min<std::int64_t>(kFirstAdaptiveBatch, cfg.batch_size)
                                     : cfg.batch_size;
}

std::int64_t next_batch_size(std::int64_t size, std::chrono::nanoseconds held,
                             const FtsBackfillConfig& cfg) {
  if (cfg.hold_target.count() <= 0) return cfg.batch_size;
  const double target = static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(cfg.hold_target).count());
  const double took = std::max<double>(static_cast<double>(held.count()), 1.0);
  // Scale toward the target, at most doubling per step so one quick batch can't overshoot.
  const double scaled =
      std::min(static_cast<double>(size) * target / took, static_cast<double>(size) * 2.0);
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(scaled), kMinAdaptiveBatch,
                                  cfg.batch_size);
}

std::chrono::nanoseconds batch_pause(std::int64_t ids, const FtsBackfillConfig& cfg) {
  if (cfg.pause_ids <= 0) return cfg.pause;
  const std::int64_t n = std::clamp<std::int64_t>(ids, 0, cfg.pause_ids);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(cfg.pause) * n / cfg.pause_ids;
}

std::chrono::nanoseconds merge_pause(std::chrono::nanoseconds held, const FtsBackfillConfig& cfg) {
  return std::min<std::chrono::nanoseconds>(held / 8, cfg.pause);
}

bool fts_ready() {
  return g_fts_ready.load(std::memory_order_relaxed);
}
void raise_fts_ready() {
  g_fts_ready.store(true, std::memory_order_relaxed);
}

std::optional<std::int64_t> parse_fts_cursor(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  return parse_setting_i64(*stored);
}

Result<std::int64_t> fts_backfill_begin(sql::Connection& c, std::optional<std::int64_t> cursor) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  if (!cursor) {
    // Whatever an earlier run left can't be trusted without its cursor: start clean.
    QD_TRY(c.execute("INSERT INTO msg_fts(msg_fts) VALUES('delete-all')"));
    cursor = kFtsCursorTop;
  }
  QD_TRY(write_setting(c, kFtsCursorKey, std::to_string(*cursor)));
  QD_TRY(c.execute_batch(kDropTriggers));
  QD_TRY(c.execute_batch(under_way_triggers()));
  QD_TRY(c.execute_batch(kMergesDeferred));
  QD_TRY(tx.commit());
  return *cursor;
}

Result<std::optional<FtsBatch>> fts_backfill_batch(sql::Connection& c, std::int64_t cursor,
                                                   std::int64_t batch_size) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(auto lower, c.query_scalar<std::optional<std::int64_t>>(
                                "SELECT MIN(id) FROM (SELECT id FROM messages WHERE id < ?1 "
                                "ORDER BY id DESC LIMIT ?2)",
                                {cursor, batch_size}));
  if (!lower) return std::optional<FtsBatch>{};
  QD_TRY_ASSIGN(auto n,
                c.execute("INSERT INTO msg_fts(rowid, " + std::string(kColumns) + ") SELECT id, " +
                              std::string(kColumns) + " FROM messages WHERE id < ?1 AND id >= ?2",
                          {cursor, *lower}));
  // The cursor moves with the batch, so the triggers take over exactly the rows just indexed.
  QD_TRY(write_setting(c, kFtsCursorKey, std::to_string(*lower)));
  QD_TRY(tx.commit());
  return std::optional<FtsBatch>{FtsBatch{*lower, n}};
}

Result<bool> fts_backfill_tidy(sql::Connection& c) {
  const auto before = sqlite3_total_changes64(c.raw());
  {
    QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
    QD_TRY(c.execute("INSERT INTO msg_fts(msg_fts, rank) VALUES('merge', " +
                     std::to_string(kMergePages) + ")"));
    QD_TRY(tx.commit());
  }
  // A merge step that found nothing to do changes only the row of the command itself.
  const bool merged = sqlite3_total_changes64(c.raw()) - before >= 2;
  // Checkpointing here keeps the log short enough that no batch's commit crosses the
  // automatic checkpoint.
  QD_TRY(c.execute_batch("PRAGMA wal_checkpoint(PASSIVE)"));
  return merged;
}

Result<void> fts_backfill_complete(sql::Connection& c) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY(c.execute_batch(kDropTriggers));
  QD_TRY(c.execute_batch(kFinalTriggers));
  QD_TRY(c.execute_batch(kMergesDefault));
  QD_TRY(write_setting(c, kFtsReadyKey, "1"));
  QD_TRY(tx.commit());
  return {};
}

namespace {

void log_failure(std::int64_t cursor, const AppError& e) {
  debug_log("fts backfill failed at id<" + std::to_string(cursor) + ": " + e.text);
}

// Reads the stored cursor and prepares the walk; none when the store failed.
std::optional<std::int64_t> begin_walk(Db& db) {
  auto stored = parse_fts_cursor(stored_setting(db, kFtsCursorKey));
  auto g = db.lock();
  if (!g) return std::nullopt;
  auto begun = fts_backfill_begin(g->conn(), stored);
  if (!begun) {
    log_failure(stored.value_or(kFtsCursorTop), begun.error());
    return std::nullopt;
  }
  return *begun;
}

// Where the walk stands between batches.
struct Walk {
  std::int64_t cursor = 0;
  std::int64_t inserted = 0;
  std::int64_t size = 0;
  std::int64_t batch_ids = 0;  // ids the last batch indexed, which earn the next pause
  bool settled = false;        // the walk found nothing left and the merging has no work left
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

enum class Step { Stored, NothingBelow, Finished, Failed };

// Indexes one batch below the cursor under one hold. Once the walk has settled and nothing
// is left, finishes under the same hold, so no row can slip in below it unindexed.
Step index_batch(Db& db, Walk& w, const FtsBackfillConfig& cfg) {
  auto g = db.lock();
  if (!g) return Step::Failed;
  const auto held_from = std::chrono::steady_clock::now();
  auto batch = fts_backfill_batch(g->conn(), w.cursor, w.size);
  if (!batch) {
    g->unlock();
    log_failure(w.cursor, batch.error());
    return Step::Failed;
  }
  if (!*batch && w.settled) {
    auto done = fts_backfill_complete(g->conn());
    g->unlock();
    if (!done) {
      debug_log("fts trigger creation failed: " + done.error().text);
      return Step::Failed;
    }
    raise(cfg);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - w.started)
                        .count();
    debug_log("fts backfill: indexed " + std::to_string(w.inserted) + " messages in " +
              std::to_string(ms) + "ms");
    return Step::Finished;
  }
  g->unlock();
  w.batch_ids = 0;
  if (!*batch) return Step::NothingBelow;
  w.batch_ids = (*batch)->inserted;
  w.size = next_batch_size(w.size, std::chrono::steady_clock::now() - held_from, cfg);
  w.inserted += (*batch)->inserted;
  w.cursor = (*batch)->lower;
  return Step::Stored;
}

// Merges until the index has no merge work left, one bounded step per hold, so segments
// never pile up to the point where a batch's commit would have to merge them. False when
// the store failed.
rt::Task<bool> merge_until_done(Db& db, const Walk& w, const FtsBackfillConfig& cfg) {
  for (;;) {
    auto g = db.lock();
    if (!g) co_return false;
    const auto held_from = std::chrono::steady_clock::now();
    auto merged = fts_backfill_tidy(g->conn());
    g->unlock();
    const auto held = std::chrono::steady_clock::now() - held_from;
    if (!merged) {
      log_failure(w.cursor, merged.error());
      co_return false;
    }
    if (!*merged) co_return true;
    co_await rt::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(merge_pause(held, cfg)));
  }
}

}  // namespace

rt::Task<void> fts_backfill_task(std::shared_ptr<Db> db, FtsBackfillConfig cfg) {
  co_await rt::sleep_for(cfg.initial_delay);
  if (!db) co_return;

  if (stored_setting(*db, kFtsReadyKey) == std::optional<std::string>("1")) {
    raise(cfg);
    co_return;
  }

  const auto begun = begin_walk(*db);
  if (!begun) co_return;
  Walk w;
  w.cursor = *begun;
  w.size = first_batch_size(cfg);
  for (;;) {
    const Step step = index_batch(*db, w, cfg);
    if (step == Step::Failed || step == Step::Finished) co_return;
    if (!co_await merge_until_done(*db, w, cfg)) co_return;
    const bool stored = step == Step::Stored;
    w.settled = !stored;
    if (stored && cfg.after_batch && !cfg.after_batch(w.cursor)) co_return;
    co_await rt::sleep_for(
        std::chrono::ceil<std::chrono::milliseconds>(batch_pause(w.batch_ids, cfg)));
  }
}

}  // namespace qd
