#include "worker/fts_backfill.hpp"

#include <algorithm>
#include <string>

#include <sqlite3.h>

#include "lib/debug_log.hpp"
#include "search/fts_index.hpp"
#include "store/settings.hpp"
#include "store/setup_store.hpp"

namespace qd {

namespace {

constexpr std::int64_t kFirstAdaptiveBatch = 64;
constexpr std::int64_t kMinAdaptiveBatch = 8;

std::optional<std::string> stored_setting(Db& db, const char* key) {
  auto g = db.lock();
  if (!g) return std::nullopt;
  auto v = read_setting(g->conn(), key);
  if (!v) return std::nullopt;
  return *v;
}

void report_hold(const FtsBackfillConfig& cfg, std::string_view step,
                 std::chrono::steady_clock::time_point from) {
  if (cfg.on_hold) cfg.on_hold(step, std::chrono::steady_clock::now() - from);
}

void raise(const FtsBackfillConfig& cfg) {
  if (cfg.flag) {
    cfg.flag->store(true, std::memory_order_relaxed);
  } else {
    raise_fts_ready();
  }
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
    report_hold(cfg, "complete", held_from);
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
  report_hold(cfg, "batch", held_from);
  w.batch_ids = 0;
  if (!*batch) return Step::NothingBelow;
  w.batch_ids = (*batch)->inserted;
  w.size = next_batch_size(w.size, std::chrono::steady_clock::now() - held_from, cfg);
  w.inserted += (*batch)->inserted;
  w.cursor = (*batch)->lower;
  return Step::Stored;
}

// A connection of the task's own to the store's file, for checkpoints: copying the log into
// the store and flushing it to disk can take a second on a busy disk, and this way no other
// store user waits for it. None for a store without a file (the checkpoint then runs under
// the store lock).
std::unique_ptr<sql::Connection> open_checkpointer(Db& db) {
  std::string file;
  {
    auto g = db.lock();
    if (!g) return nullptr;
    const char* name = sqlite3_db_filename(g->conn().raw(), "main");
    if (name) file = name;
  }
  if (file.empty()) return nullptr;
  auto conn = open_store_connection(file);
  if (!conn) {
    debug_log("fts backfill: no checkpoint connection: " + conn.error().text);
    return nullptr;
  }
  return std::move(*conn);
}

// Checkpoints the log after every hold that wrote to it, so no commit of a batch or a merge
// step crosses the automatic checkpoint. False when the store failed.
bool checkpoint(Db& db, sql::Connection* checkpointer, const FtsBackfillConfig& cfg) {
  if (checkpointer) {
    // Busy only while another checkpoint runs; the next try then does the work.
    (void)fts_backfill_checkpoint(*checkpointer);
    return true;
  }
  auto g = db.lock();
  if (!g) return false;
  const auto held_from = std::chrono::steady_clock::now();
  (void)fts_backfill_checkpoint(g->conn());
  g->unlock();
  report_hold(cfg, "checkpoint", held_from);
  return true;
}

// Merges until the index has no merge work left, one bounded step per hold, so segments
// never pile up to the point where a batch's commit would have to merge them. False when
// the store failed.
rt::Task<bool> merge_until_done(Db& db, sql::Connection* checkpointer, const Walk& w,
                                const FtsBackfillConfig& cfg) {
  for (;;) {
    if (!checkpoint(db, checkpointer, cfg)) co_return false;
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
    if (cfg.on_hold) cfg.on_hold("merge " + std::string(**merged), held);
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
  const auto checkpointer = open_checkpointer(*db);
  Walk w;
  w.cursor = *begun;
  w.size = first_batch_size(cfg);
  for (;;) {
    const Step step = index_batch(*db, w, cfg);
    if (step == Step::Failed || step == Step::Finished) co_return;
    if (!co_await merge_until_done(*db, checkpointer.get(), w, cfg)) co_return;
    const bool stored = step == Step::Stored;
    w.settled = !stored;
    if (stored && cfg.after_batch && !cfg.after_batch(w.cursor)) co_return;
    co_await rt::sleep_for(
        std::chrono::ceil<std::chrono::milliseconds>(batch_pause(w.batch_ids, cfg)));
  }
}

}  // namespace qd
