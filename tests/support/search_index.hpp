#pragma once
// Builds a store's whole full-text index the way the background backfill does, batch by batch,
// and the reference index the search tests compare with.
#include <gtest/gtest.h>

#include <optional>

#include "search/fts_index.hpp"
#include "store/sqlite.hpp"

namespace qd::test {

inline void build_search_index(sql::Connection& c) {
  auto cursor = fts_backfill_begin(c, std::nullopt);
  ASSERT_TRUE(cursor.ok());
  std::int64_t cur = *cursor;
  for (;;) {
    auto b = fts_backfill_batch(c, cur, 2000);
    ASSERT_TRUE(b.ok()) << b.error().text;
    if (!*b) break;
    cur = (*b)->lower;
  }
  ASSERT_TRUE(fts_backfill_complete(c).ok());
}

// A second index over the same messages in the shape with positions (`ref_fts`), on which the
// full-text statement runs verbatim as the reference the planner's answers are held against.
inline void build_reference_index(sql::Connection& c) {
  auto made = c.execute_batch(
      "DROP TABLE IF EXISTS ref_fts; CREATE VIRTUAL TABLE ref_fts USING fts5(from_name, "
      "from_addr, subject, snippet, body_text, to_addrs, cc, content='messages', "
      "content_rowid='id', tokenize='trigram'); INSERT INTO ref_fts(ref_fts) VALUES('rebuild');");
  ASSERT_TRUE(made.ok()) << made.error().text;
}

}  // namespace qd::test
