#pragma once
// Fills the full-text index msg_fts in the background after start-up, newest ids first, and
// publishes its completion through a process-wide flag that local search reads.
//
// While the walk is under way the three index triggers already exist but act only on rows
// at or above the stored cursor, the part the walk has covered; the batches cover the rest.
// A batch and its cursor are written in one transaction, so every row is indexed exactly once
// and every change or delete reaches the index with the values it was indexed with. At
// completion the triggers are replaced by their unconditional form.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <memory>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "store/db.hpp"
#include "store/sqlite.hpp"

namespace qd {

// True once the index holds every message (set by the backfill, never cleared).
bool fts_ready();
void raise_fts_ready();

inline constexpr const char* kFtsCursorKey = "fts_cursor";
inline constexpr const char* kFtsReadyKey = "fts_ready";
inline constexpr std::int64_t kFtsCursorTop = INT64_MAX;

struct FtsBackfillConfig {
  std::chrono::milliseconds initial_delay{14000};
  // The pause other store users get between holds, earned per `pause_ids` ids indexed: a
  // batch of 64 ids earns a few milliseconds, not the whole pause. A merge step earns an
  // eighth of its own hold, at most the whole pause: any pause lets a waiting caller in, and
  // merging is most of the walk's work.
  std::chrono::milliseconds pause{120};
  std::int64_t pause_ids = 2000;
  // At most this many ids per batch. With a hold target the batch grows or shrinks after
  // every batch so that one lock hold stays near the target (indexing long bodies with
  // trigrams costs about a millisecond per message); zero keeps every batch at the maximum.
  std::int64_t batch_size = 2000;
  std::chrono::milliseconds hold_target{30};
  // The flag to raise; the process flag when null.
  std::atomic<bool>* flag = nullptr;
  // Called after every stored batch with the new cursor, outside the lock; returning false
  // ends the run there, as quitting the process would.
  std::function<bool(std::int64_t cursor)> after_batch;
};

// Runs on the run time until the index is complete (or the store fails); a null store ends
// it at once.
rt::Task<void> fts_backfill_task(std::shared_ptr<Db> db, FtsBackfillConfig cfg = {});

// The size of the next batch after one of `size` ids held the lock for `held`.
std::int64_t next_batch_size(std::int64_t size, std::chrono::nanoseconds held,
                             const FtsBackfillConfig& cfg);
// The first batch's size.
std::int64_t first_batch_size(const FtsBackfillConfig& cfg);

// The pause earned by a batch of `ids` ids and by a merge step that held the lock for `held`.
std::chrono::nanoseconds batch_pause(std::int64_t ids, const FtsBackfillConfig& cfg);
std::chrono::nanoseconds merge_pause(std::chrono::nanoseconds held, const FtsBackfillConfig& cfg);

// ---- the steps, each run under the caller's lock ----

// Parses a stored cursor: surrounding white space ignored; none when absent or not a signed
// 64-bit integer.
std::optional<std::int64_t> parse_fts_cursor(const std::optional<std::string>& stored);

// Prepares a run: with no usable cursor the index is emptied and the walk starts from the
// top; the cursor is stored and the triggers take their under-way form. Returns the cursor.
Result<std::int64_t> fts_backfill_begin(sql::Connection& c, std::optional<std::int64_t> cursor);

struct FtsBatch {
  std::int64_t lower = 0;     // the new cursor
  std::int64_t inserted = 0;  // rows indexed
};

// Indexes the next batch below the cursor and stores the new cursor, in one transaction.
// None when no message lies below the cursor.
Result<std::optional<FtsBatch>> fts_backfill_batch(sql::Connection& c, std::int64_t cursor,
                                                   std::int64_t batch_size);

// One bounded step of the index's segment merging, then a passive checkpoint, each in a short
// transaction of its own. True when the step merged anything.
Result<bool> fts_backfill_tidy(sql::Connection& c);

// Replaces the triggers by their unconditional form, restores the index's merge settings
// and stores fts_ready, in one transaction.
Result<void> fts_backfill_complete(sql::Connection& c);

}  // namespace qd
