#include "search/fts_index.hpp"

#include <algorithm>
#include <string_view>

#include <sqlite3.h>

#include "store/settings.hpp"
#include "store/store_helpers.hpp"

namespace qd {

namespace {

std::atomic<bool> g_fts_ready{false};  // process-wide: raised once the index is complete

constexpr std::string_view kColumns =
    "from_name, from_addr, subject, snippet, body_text, to_addrs, cc";

// The cursor as the under-way triggers read it; the task only ever stores canonical decimals.
constexpr std::string_view kStoredCursor =
    "(SELECT CAST(value AS INTEGER) FROM settings WHERE key='fts_cursor')";

constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS msg_fts_ai; DROP TRIGGER IF EXISTS msg_fts_ad; "
    "DROP TRIGGER IF EXISTS msg_fts_au;";

// The two indexes the triggers and the batches keep: trigram tokens for text anywhere, and
// the word index whose suffix tokens make a whole word one lookup.
constexpr std::string_view kIndexes[] = {"msg_fts", "msg_words"};

std::string add_row(std::string_view table, std::string_view filter) {
  const std::string t(table);
  return "INSERT INTO " + t + "(rowid, from_name, from_addr, subject, snippet, body_text, " +
         "to_addrs, cc) SELECT new.id, new.from_name, new.from_addr, new.subject, new.snippet, " +
         "new.body_text, new.to_addrs, new.cc" + std::string(filter) + ";";
}

std::string drop_row(std::string_view table, std::string_view filter) {
  const std::string t(table);
  return "INSERT INTO " + t + "(" + t + ", rowid, from_name, from_addr, subject, snippet, " +
         "body_text, to_addrs, cc) SELECT 'delete', old.id, old.from_name, old.from_addr, " +
         "old.subject, old.snippet, old.body_text, old.to_addrs, old.cc" + std::string(filter) +
         ";";
}

// Under way (`under_way`), only rows at or above the cursor are in the indexes, so only they
// are kept in step; complete, every row is.
std::string index_triggers(bool under_way) {
  const std::string cur(kStoredCursor);
  const std::string new_filter = under_way ? " WHERE new.id >= " + cur : "";
  const std::string old_filter = under_way ? " WHERE old.id >= " + cur : "";
  std::string add_new, drop_old;
  for (auto t : kIndexes) {
    add_new += add_row(t, new_filter) + " ";
    drop_old += drop_row(t, old_filter) + " ";
  }
  return "CREATE TRIGGER msg_fts_ai AFTER INSERT ON messages BEGIN " + add_new +
         "END; CREATE TRIGGER msg_fts_ad AFTER DELETE ON messages BEGIN " + drop_old +
         "END; CREATE TRIGGER msg_fts_au AFTER UPDATE OF from_name, from_addr, subject, "
         "snippet, body_text, to_addrs, cc ON messages BEGIN " +
         drop_old + add_new + "END;";
}

// While the walk is under way FTS5 merges no segments inside a commit: its automatic merges
// would otherwise land in whichever batch crosses a threshold and hold the lock for a few
// hundred milliseconds. The merging is done in bounded steps of its own instead; at
// completion the defaults return.
std::string merge_settings(bool deferred) {
  std::string out;
  for (auto t : kIndexes) {
    const std::string ins =
        "INSERT INTO " + std::string(t) + "(" + std::string(t) + ", rank) VALUES";
    out += ins + (deferred ? "('automerge', 0); " : "('automerge', 4); ");
    out += ins + (deferred ? "('crisismerge', 64); " : "('crisismerge', 16); ");
    out += ins + (deferred ? "('usermerge', 16); " : "('usermerge', 4); ");
  }
  return out;
}
}  // namespace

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
    for (auto t : kIndexes)
      QD_TRY(c.execute("INSERT INTO " + std::string(t) + "(" + std::string(t) +
                       ") VALUES('delete-all')"));
    cursor = kFtsCursorTop;
  }
  QD_TRY(write_setting(c, kFtsCursorKey, std::to_string(*cursor)));
  QD_TRY(c.execute_batch(kDropTriggers));
  QD_TRY(c.execute_batch(index_triggers(true)));
  QD_TRY(c.execute_batch(merge_settings(true)));
  QD_TRY(tx.commit());
  return *cursor;
}

Result<std::optional<FtsBatch>> fts_backfill_batch(
    sql::Connection& c, std::int64_t cursor, std::int64_t batch_size,
    std::optional<std::chrono::steady_clock::time_point> stop_after) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(auto ids, c.query_column<std::int64_t>(
                              "SELECT id FROM messages WHERE id < ?1 ORDER BY id DESC LIMIT ?2",
                              {cursor, batch_size}));
  if (ids.empty()) return std::optional<FtsBatch>{};
  // Message by message, so a hold that runs long (a thread kept waiting inside it) ends at
  // the next message instead of after the whole batch.
  FtsBatch batch;
  for (const std::int64_t id : ids) {
    for (auto t : kIndexes)
      QD_TRY(c.execute("INSERT INTO " + std::string(t) + "(rowid, " + std::string(kColumns) +
                           ") SELECT id, " + std::string(kColumns) + " FROM messages WHERE id = ?1",
                       {id}));
    batch.lower = id;
    ++batch.inserted;
    if (stop_after && std::chrono::steady_clock::now() >= *stop_after) break;
  }
  // The cursor moves with the batch, so the triggers take over exactly the rows just indexed.
  QD_TRY(write_setting(c, kFtsCursorKey, std::to_string(batch.lower)));
  QD_TRY(tx.commit());
  return std::optional<FtsBatch>{batch};
}

Result<std::optional<std::string_view>> fts_backfill_tidy(sql::Connection& c,
                                                          const FtsMergeBudget& pages) {
  // One index per step, so a step holds the lock for one bounded merge.
  for (auto t : kIndexes) {
    const int budget = pages ? std::max(pages(t), 1) : kFtsMergePages;
    const auto before = sqlite3_total_changes64(c.raw());
    QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
    QD_TRY(c.execute("INSERT INTO " + std::string(t) + "(" + std::string(t) +
                     ", rank) VALUES('merge', " + std::to_string(budget) + ")"));
    QD_TRY(tx.commit());
    // A merge step that found nothing to do changes only the row of the command itself.
    if (sqlite3_total_changes64(c.raw()) - before >= 2) return std::optional<std::string_view>{t};
  }
  return std::optional<std::string_view>{};
}

namespace {

// An SQLite varint: big-endian groups of seven bits, the ninth byte whole.
std::optional<std::uint64_t> read_varint(std::string_view b, std::size_t& at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= b.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(b[at++]);
    if (i == 8) return (v << 8) | byte;
    v = (v << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) return v;
  }
  return v;
}

}  // namespace

Result<std::optional<int>> fts_segment_count(sql::Connection& c, std::string_view index) {
  // Only the two names this room owns ever reach the statement.
  if (std::find(std::begin(kIndexes), std::end(kIndexes), index) == std::end(kIndexes))
    return std::optional<int>{};
  // The structure record (id 10): a 4-byte cookie, an optional 4-byte version mark, then the
  // number of levels and the number of segments.
  QD_TRY_ASSIGN(auto rows, c.query_column<sql::Blob>("SELECT block FROM " + std::string(index) +
                                                     "_data WHERE id = 10"));
  if (rows.empty()) return std::optional<int>{};
  const std::string_view b(reinterpret_cast<const char*>(rows.front().data()), rows.front().size());
  std::size_t at = 4;
  if (b.size() >= 8 && b.substr(4, 4) == std::string_view("\xff\x00\x00\x01", 4)) at = 8;
  const auto levels = read_varint(b, at);
  const auto segments = levels ? read_varint(b, at) : std::nullopt;
  if (!segments || *segments > 100000) return std::optional<int>{};
  return std::optional<int>{static_cast<int>(*segments)};
}

Result<bool> fts_merge_down_step(sql::Connection& c, std::string_view index, int pages) {
  if (std::find(std::begin(kIndexes), std::end(kIndexes), index) == std::end(kIndexes))
    return false;
  const std::string t(index);
  const auto before = sqlite3_total_changes64(c.raw());
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  // A negative page count merges across levels and ignores the usermerge minimum.
  QD_TRY(c.execute("INSERT INTO " + t + "(" + t + ", rank) VALUES('merge', " +
                   std::to_string(-std::max(pages, 1)) + ")"));
  QD_TRY(tx.commit());
  return sqlite3_total_changes64(c.raw()) - before >= 2;
}

Result<void> fts_backfill_checkpoint(sql::Connection& c) {
  return c.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
}

Result<void> fts_backfill_complete(sql::Connection& c) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY(c.execute_batch(kDropTriggers));
  QD_TRY(c.execute_batch(index_triggers(false)));
  QD_TRY(c.execute_batch(merge_settings(false)));
  QD_TRY(write_setting(c, kFtsReadyKey, "1"));
  QD_TRY(tx.commit());
  return {};
}

}  // namespace qd
