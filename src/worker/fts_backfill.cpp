#include "worker/fts_backfill.hpp"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <map>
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
constexpr int kFirstAdaptiveMerge = 16;
constexpr int kMinAdaptiveMerge = 4;
// The log is checkpointed once the holds since the last checkpoint wrote this many pages:
// below the automatic checkpoint (1,000 pages), which would run inside a commit and so under
// the lock, even after the largest hold (under 300 pages); and seldom, as every checkpoint
// copies again the pages each hold rewrites and flushes them to disk.
constexpr std::int64_t kCheckpointPages = 640;

using SteadyClock = std::chrono::steady_clock;

std::optional<std::string> stored_setting(Db& db, const char* key) {
  auto g = db.lock();
  if (!g) return std::nullopt;
  auto v = read_setting(g->conn(), key);
  if (!v) return std::nullopt;
  return *v;
}

std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

rusage thread_usage() {
  rusage ru{};
  ::getrusage(RUSAGE_THREAD, &ru);
  return ru;
}

std::int64_t pages_written(sql::Connection& c) {
  int now = 0, high = 0;
  sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 0);
  return now;
}

// Times one hold of the store lock: taken right after the lock, ended right before letting go.
struct HoldClock {
  SteadyClock::time_point from = SteadyClock::now();
  std::chrono::nanoseconds cpu_from = thread_cpu();
  rusage usage_from = thread_usage();
  std::int64_t pages_from;

  explicit HoldClock(sql::Connection& c) : pages_from(pages_written(c)) {}

  FtsHold end(sql::Connection& c, std::string_view step, int budget = 0) const {
    const rusage now = thread_usage();
    return FtsHold{step,
                   SteadyClock::now() - from,
                   thread_cpu() - cpu_from,
                   pages_written(c) - pages_from,
                   budget,
                   now.ru_nivcsw - usage_from.ru_nivcsw,
                   now.ru_nvcsw - usage_from.ru_nvcsw};
  }
};

void report(const FtsBackfillConfig& cfg, const FtsHold& h) {
  if (cfg.on_hold) cfg.on_hold(h);
}

void raise(const FtsBackfillConfig& cfg) {
  if (cfg.flag) {
    cfg.flag->store(true, std::memory_order_relaxed);
  } else {
    raise_fts_ready();
  }
}

// `size` scaled toward the work that fits the target, at most doubling per step so one quick
// hold can't overshoot.
std::int64_t scaled_toward(std::int64_t size, std::chrono::nanoseconds held,
                           std::chrono::milliseconds target, std::int64_t low, std::int64_t high) {
  const double want =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(target).count());
  const double took = std::max<double>(static_cast<double>(held.count()), 1.0);
  const double scaled =
      std::min(static_cast<double>(size) * want / took, static_cast<double>(size) * 2.0);
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(scaled), std::min(low, high), high);
}

}  // namespace

std::int64_t first_batch_size(const FtsBackfillConfig& cfg) {
  return cfg.hold_target.count() > 0 ? std::min<std::int64_t>(kFirstAdaptiveBatch, cfg.batch_size)
                                     : cfg.batch_size;
}

std::int64_t next_batch_size(std::int64_t size, std::chrono::nanoseconds held,
                             const FtsBackfillConfig& cfg) {
  if (cfg.hold_target.count() <= 0) return cfg.batch_size;
  return scaled_toward(size, held, cfg.hold_target, kMinAdaptiveBatch, cfg.batch_size);
}

int first_merge_pages(const FtsBackfillConfig& cfg) {
  return cfg.merge_target.count() > 0 ? std::min(kFirstAdaptiveMerge, cfg.merge_pages)
                                      : cfg.merge_pages;
}

int next_merge_pages(int pages, std::chrono::nanoseconds held, const FtsBackfillConfig& cfg) {
  if (cfg.merge_target.count() <= 0) return cfg.merge_pages;
  return static_cast<int>(
      scaled_toward(pages, held, cfg.merge_target, kMinAdaptiveMerge, cfg.merge_pages));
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
  std::map<std::string, int, std::less<>> merge_pages;  // each index's next merge budget
  std::int64_t unchecked_pages = 0;                     // pages written since the last checkpoint
  SteadyClock::time_point started = SteadyClock::now();
};

enum class Step { Stored, NothingBelow, Finished, Failed };

// Indexes one batch below the cursor under one hold. Once the walk has settled and nothing
// is left, finishes under the same hold, so no row can slip in below it unindexed.
Step index_batch(Db& db, Walk& w, const FtsBackfillConfig& cfg) {
  auto g = db.lock();
  if (!g) return Step::Failed;
  const HoldClock clock(g->conn());
  std::optional<SteadyClock::time_point> stop_after;
  if (cfg.hold_target.count() > 0) stop_after = clock.from + cfg.hold_target * 3 / 4;
  auto batch = fts_backfill_batch(g->conn(), w.cursor, w.size, stop_after);
  if (!batch) {
    g->unlock();
    log_failure(w.cursor, batch.error());
    return Step::Failed;
  }
  if (!*batch && w.settled) {
    auto done = fts_backfill_complete(g->conn());
    const FtsHold hold = clock.end(g->conn(), "complete");
    g->unlock();
    report(cfg, hold);
    if (!done) {
      debug_log("fts trigger creation failed: " + done.error().text);
      return Step::Failed;
    }
    raise(cfg);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - w.started)
            .count();
    debug_log("fts backfill: indexed " + std::to_string(w.inserted) + " messages in " +
              std::to_string(ms) + "ms");
    return Step::Finished;
  }
  const FtsHold hold = clock.end(g->conn(), "batch");
  g->unlock();
  report(cfg, hold);
  w.unchecked_pages += hold.pages;
  w.batch_ids = 0;
  if (!*batch) return Step::NothingBelow;
  w.batch_ids = (*batch)->inserted;
  // Sized from what was indexed: a batch that ended early says how much fits.
  w.size = next_batch_size((*batch)->inserted, hold.held, cfg);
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

// Checkpoints the log once the holds since the last one have written enough to it, so no
// commit of a batch or a merge step crosses the automatic checkpoint. False when the store
// failed.
bool checkpoint(Db& db, sql::Connection* checkpointer, Walk& w, const FtsBackfillConfig& cfg) {
  if (w.unchecked_pages < kCheckpointPages) return true;
  w.unchecked_pages = 0;
  if (checkpointer) {
    // Busy only while another checkpoint runs; the next try then does the work.
    (void)fts_backfill_checkpoint(*checkpointer);
    return true;
  }
  auto g = db.lock();
  if (!g) return false;
  const HoldClock clock(g->conn());
  (void)fts_backfill_checkpoint(g->conn());
  const FtsHold hold = clock.end(g->conn(), "checkpoint");
  g->unlock();
  report(cfg, hold);
  return true;
}

// Merges until the index has no merge work left, one bounded step per hold, so segments
// never pile up to the point where a batch's commit would have to merge them. Each index's
// budget follows its measured holds. False when the store failed.
rt::Task<bool> merge_until_done(Db& db, sql::Connection* checkpointer, Walk& w,
                                const FtsBackfillConfig& cfg) {
  const FtsMergeBudget budget = [&](std::string_view index) {
    auto it = w.merge_pages.find(index);
    if (it == w.merge_pages.end())
      it = w.merge_pages.emplace(std::string(index), first_merge_pages(cfg)).first;
    return it->second;
  };
  for (;;) {
    if (!checkpoint(db, checkpointer, w, cfg)) co_return false;
    auto g = db.lock();
    if (!g) co_return false;
    const HoldClock clock(g->conn());
    auto merged = fts_backfill_tidy(g->conn(), budget);
    if (!merged || !*merged) {
      g->unlock();
      if (!merged) log_failure(w.cursor, merged.error());
      co_return merged.ok();
    }
    const std::string step = "merge " + std::string(**merged);
    int& pages = w.merge_pages[std::string(**merged)];
    const FtsHold hold = clock.end(g->conn(), step, pages);
    g->unlock();
    report(cfg, hold);
    w.unchecked_pages += hold.pages;
    pages = next_merge_pages(pages, hold.held, cfg);
    co_await rt::sleep_for(merge_pause(hold.held, cfg));
  }
}

// The indexes merged down once complete. Only the word index: its prefix lookups merge every
// segment's entries for the prefix, where the trigram index's few terms per query read little.
constexpr std::string_view kMergeDownIndexes[] = {"msg_words"};

// Merges each index down toward one segment, one bounded step per hold with the pauses of the
// walk's merging, when it has grown to the configured number of segments. False when the
// store failed.
rt::Task<bool> merge_down(Db& db, sql::Connection* checkpointer, Walk& w,
                          const FtsBackfillConfig& cfg) {
  if (cfg.merge_down_segments <= 0) co_return true;
  for (const std::string_view index : kMergeDownIndexes) {
    std::optional<int> segments;
    {
      auto g = db.lock();
      if (!g) co_return false;
      auto n = fts_segment_count(g->conn(), index);
      if (!n) {
        g->unlock();
        debug_log("fts merge-down: " + n.error().text);
        co_return false;
      }
      segments = *n;
    }
    if (!segments || *segments < cfg.merge_down_segments) continue;
    const auto started = SteadyClock::now();
    const std::string step = "merge-down " + std::string(index);
    auto it = w.merge_pages.try_emplace(std::string(index), first_merge_pages(cfg)).first;
    int& pages = it->second;
    std::int64_t steps = 0;
    for (;;) {
      if (!checkpoint(db, checkpointer, w, cfg)) co_return false;
      auto g = db.lock();
      if (!g) co_return false;
      const HoldClock clock(g->conn());
      auto merged = fts_merge_down_step(g->conn(), index, pages);
      const FtsHold hold = clock.end(g->conn(), step, pages);
      g->unlock();
      if (!merged) {
        debug_log("fts merge-down of " + std::string(index) + " failed: " + merged.error().text);
        co_return false;
      }
      if (!*merged) break;
      ++steps;
      report(cfg, hold);
      w.unchecked_pages += hold.pages;
      pages = next_merge_pages(pages, hold.held, cfg);
      co_await rt::sleep_for(merge_pause(hold.held, cfg));
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
    debug_log("fts merge-down: " + std::string(index) + " from " + std::to_string(*segments) +
              " segments to one in " + std::to_string(steps) + " steps, " + std::to_string(ms) +
              "ms");
  }
  co_return true;
}

}  // namespace

rt::Task<void> fts_backfill_task(std::shared_ptr<Db> db, FtsBackfillConfig cfg) {
  co_await rt::sleep_for(cfg.initial_delay);
  if (!db) co_return;

  if (stored_setting(*db, kFtsReadyKey) == std::optional<std::string>("1")) {
    raise(cfg);
    const auto checkpointer = open_checkpointer(*db);
    Walk w;
    (void)co_await merge_down(*db, checkpointer.get(), w, cfg);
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
    if (step == Step::Failed) co_return;
    if (step == Step::Finished) {
      (void)co_await merge_down(*db, checkpointer.get(), w, cfg);
      co_return;
    }
    if (!co_await merge_until_done(*db, checkpointer.get(), w, cfg)) co_return;
    const bool stored = step == Step::Stored;
    w.settled = !stored;
    if (stored && cfg.after_batch && !cfg.after_batch(w.cursor)) co_return;
    co_await rt::sleep_for(batch_pause(w.batch_ids, cfg));
  }
}

}  // namespace qd
