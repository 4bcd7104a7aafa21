#pragma once
// Builds a store's whole full-text index the way the background backfill does, batch by batch.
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

}  // namespace qd::test
