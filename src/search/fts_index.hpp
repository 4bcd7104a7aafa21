#pragma once
// The full-text indexes of local search (msg_fts, trigram tokens; msg_words, word suffixes):
// the flag that says they hold every message, and the steps of their background backfill,
// each run under the caller's lock.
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
#include <string_view>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// True once the index holds every message (set by the backfill, never cleared).
bool fts_ready();
void raise_fts_ready();

inline constexpr const char* kFtsCursorKey = "fts_cursor";
inline constexpr const char* kFtsReadyKey = "fts_ready";
inline constexpr std::int64_t kFtsCursorTop = INT64_MAX;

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

// Indexes the next batch below the cursor (at most `batch_size` messages, newest first) and
// stores the new cursor, in one transaction. With `stop_after` the batch ends early, after
// the message that passed that moment (always at least one). None when no message lies below
// the cursor.
Result<std::optional<FtsBatch>> fts_backfill_batch(
    sql::Connection& c, std::int64_t cursor, std::int64_t batch_size,
    std::optional<std::chrono::steady_clock::time_point> stop_after = std::nullopt);

// Leaf pages a merge step writes when the caller gives no budget.
inline constexpr int kFtsMergePages = 32;

// The leaf pages one merge step of the named index may write.
using FtsMergeBudget = std::function<int(std::string_view index)>;

// One bounded step of one index's segment merging, in a short transaction of its own: about
// the budget's leaf pages (FTS5 finishes the term it is writing, so a step can run a little
// past it). The index that merged, none when neither has merge work left.
Result<std::optional<std::string_view>> fts_backfill_tidy(sql::Connection& c,
                                                          const FtsMergeBudget& pages = {});

// The b-tree segments the named index is made of, as its structure record says; none when
// that record is missing or unreadable.
Result<std::optional<int>> fts_segment_count(sql::Connection& c, std::string_view index);

// One bounded step of merging the named index down toward a single segment whatever the
// levels of its segments, in a short transaction of its own: about `pages` leaf pages, as
// with the tidy steps. False when the index already is one segment (or empty).
Result<bool> fts_merge_down_step(sql::Connection& c, std::string_view index, int pages);

// A passive checkpoint of the store's log. Meant for a connection of its own: the copy and
// its flush to disk then run while the store's connection stays free.
Result<void> fts_backfill_checkpoint(sql::Connection& c);

// Replaces the triggers by their unconditional form, restores the index's merge settings
// and stores fts_ready, in one transaction.
Result<void> fts_backfill_complete(sql::Connection& c);

}  // namespace qd
