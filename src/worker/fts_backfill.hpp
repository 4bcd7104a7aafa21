#pragma once
// Fills the full-text indexes in the background after start-up, newest ids first, in
// batches sized to short lock holds with pauses between them, and publishes its completion
// through the flag that local search reads (search/fts_index.hpp holds the steps). The log
// is checkpointed through a connection of the task's own, outside the store lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "lib/runtime.hpp"
#include "store/db.hpp"

namespace qd {

// One hold of the store lock by the task, as reported to `on_hold` (`step` only lasts the call).
struct FtsHold {
  // "batch", "merge msg_fts", "merge msg_words", "merge-down msg_words", "checkpoint",
  // "complete"
  std::string_view step;
  std::chrono::nanoseconds held{};  // wall time the lock was held
  std::chrono::nanoseconds cpu{};   // the task thread's CPU time inside the hold
  std::int64_t pages = 0;           // store pages the hold wrote
  int budget = 0;                   // merge steps: the leaf pages the step was allowed
  // The task thread's context switches inside the hold: taken off its core for another
  // thread, and waiting of its own (for the disk, say).
  std::int64_t preempted = 0, blocked = 0;
};

struct FtsBackfillConfig {
  std::chrono::milliseconds initial_delay{14000};
  // The pause other store users get between holds, earned per `pause_ids` ids indexed: a
  // batch of 64 ids earns a few milliseconds, not the whole pause. A merge step earns an
  // eighth of its own hold, at most the whole pause: any pause lets a waiting caller in, and
  // merging is most of the walk's work. Each pause is slept as earned, not rounded up to a
  // whole millisecond: most are under one, and the walk takes tens of thousands.
  std::chrono::milliseconds pause{120};
  std::int64_t pause_ids = 2000;
  // At most this many ids per batch. With a hold target the batch grows or shrinks after
  // every batch so that one lock hold stays near the target (indexing long bodies with
  // trigrams costs about a millisecond per message), and a batch that runs past most of the
  // target ends at the next message; zero keeps every batch at the maximum.
  std::int64_t batch_size = 2000;
  std::chrono::milliseconds hold_target{10};
  // At most this many leaf pages per merge step. With a merge target each index's budget
  // grows or shrinks after every step of that index so that its hold stays near the target;
  // zero keeps every step at the maximum.
  int merge_pages = 64;
  std::chrono::milliseconds merge_target{10};
  // Once the index is complete (at the end of the walk, and at every start after it), the word
  // index is merged down toward one segment when it has at least this many, in steps on the
  // same budgets as the merging above: a prefix lookup then reads one segment instead of
  // every one. Zero never merges down.
  int merge_down_segments = 8;
  // The flag to raise; the process flag when null.
  std::atomic<bool>* flag = nullptr;
  // Called after every stored batch with the new cursor, outside the lock; returning false
  // ends the run there, as quitting the process would.
  std::function<bool(std::int64_t cursor)> after_batch;
  // Called after every hold of the store lock, outside it; for benchmarks and tests.
  std::function<void(const FtsHold&)> on_hold;
};

// Runs on the run time until the index is complete (or the store fails); a null store ends
// it at once.
rt::Task<void> fts_backfill_task(std::shared_ptr<Db> db, FtsBackfillConfig cfg = {});

// The size of the next batch after one of `size` ids held the lock for `held`.
std::int64_t next_batch_size(std::int64_t size, std::chrono::nanoseconds held,
                             const FtsBackfillConfig& cfg);
// The first batch's size.
std::int64_t first_batch_size(const FtsBackfillConfig& cfg);

// The leaf pages of an index's next merge step after one of `pages` held the lock for `held`,
// and of its first.
int next_merge_pages(int pages, std::chrono::nanoseconds held, const FtsBackfillConfig& cfg);
int first_merge_pages(const FtsBackfillConfig& cfg);

// The pause earned by a batch of `ids` ids and by a merge step that held the lock for `held`.
std::chrono::nanoseconds batch_pause(std::int64_t ids, const FtsBackfillConfig& cfg);
std::chrono::nanoseconds merge_pause(std::chrono::nanoseconds held, const FtsBackfillConfig& cfg);

}  // namespace qd
