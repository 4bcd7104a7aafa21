/*
 * Keeps one copy of the stored vectors per table and brings it up to date when a search asks for
 * it. The row-change hook only collects rowids; fresh then re-reads those rows, or reloads the
 * whole table. The returned pointer leads into the cache's own entry, which the next fresh for
 * that table changes in place.
 */
#include "assistant/vector_cache.hpp"

#include <algorithm>
#include <vector>

#include "assistant/embedding_blob.hpp"

namespace qd {

namespace {

// Past this many changed rows one sequential load beats reading each again.
std::size_t reload_threshold(const VectorIndex& index) {
  // 40,000 ids reload past 10,000 changes, 1,000 ids only past 4,096.
  return std::max<std::size_t>(4096, index.size() / 4);
}

}  // namespace

VectorCache::VectorCache(sql::Connection& c) {
  // The hook holds this, so the cache must not move while the connection can call it.
  c.on_row_change([this](std::string_view table, std::int64_t rowid) {
    const auto it = by_table_.find(table);
    if (it != by_table_.end() && it->second.loaded) it->second.changed.insert(rowid);
  });
}

Result<const VectorIndex*> VectorCache::fresh(sql::Connection& c, const VectorSource& src) {
  auto it = by_table_.find(src.table);
  if (it == by_table_.end()) it = by_table_.emplace(std::string(src.table), Entry{}).first;
  Entry& e = it->second;
  // Read before the rows, so another connection's commit during the load triggers a reload next
  // time.
  QD_TRY_ASSIGN(const std::int64_t version, c.data_version());
  if (e.loaded && (version != e.data_version || e.changed.size() > reload_threshold(e.index)))
    e.loaded = false;

  if (!e.loaded) {
    e.index.clear();
    e.changed.clear();
    auto st = c.prepare(src.stored);
    if (!st) return std::move(st).error();
    for (;;) {
      QD_TRY_ASSIGN(const bool has, st->step());
      if (!has) break;
      const sql::Row row = st->row();
      auto id = row.get<std::int64_t>(0);
      auto blob = row.get<sql::Blob>(1);
      if (id && blob) e.index.put(*id, blob_to_embedding(*blob));  // an unreadable row never scores
    }
    // Set only after the last row: a failed step leaves the next call to start over.
    e.loaded = true;
    e.data_version = version;
    return &e.index;
  }

  for (const std::int64_t id : e.changed) {
    QD_TRY_ASSIGN(auto blobs, c.query_map_readable(src.one, {id}, [](const sql::Row& r) {
      return r.get<sql::Blob>(0);
    }));
    if (blobs.empty())
      e.index.remove(id);
    else
      e.index.put(id, blob_to_embedding(blobs.front()));
  }
  // Cleared only once every id succeeded; after an error all are read again, which put and remove
  // tolerate.
  e.changed.clear();
  return &e.index;
}

}  // namespace qd
