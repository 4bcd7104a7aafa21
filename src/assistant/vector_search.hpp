#pragma once
// Semantic search over one kind of stored vector: the best k by cosine_score, in ranking
// order. The answer is that of scoring every eligible stored vector and sorting by
// ranks_before; it is found by ranking the int8 copy (vector_cache.hpp) with bounds on each
// row's score and scoring exactly, from the store, only the rows the bounds cannot rule out.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "assistant/vector_cache.hpp"
#include "assistant/vector_score.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Whether a scored row may be returned (its record can be read); asked only of rows that
// would enter the best k, in no particular order.
using AdmitRow = std::function<Result<bool>(std::int64_t id)>;

// The ids of the k best eligible, admitted vectors against `query` (not empty, not all zero).
Result<std::vector<std::int64_t>> rank_vectors(sql::Connection& c, const VectorSource& src,
                                               std::span<const float> query, std::uint64_t k,
                                               const AdmitRow& admit);

// The same by scoring every eligible vector read from the store.
Result<std::vector<std::int64_t>> rank_vectors_by_scan(sql::Connection& c, const VectorSource& src,
                                                       std::span<const float> query,
                                                       std::uint64_t k, const AdmitRow& admit);

// The records of the k best: an empty query, one whose sum of squares is exactly zero, or
// k = 0 gives none without reading the store. read(c, id) gives a row's record, or nothing
// when the row cannot be read; such a row is passed over as if it had no vector.
template <class T, class Read>
Result<std::vector<T>> search_vectors(sql::Connection& c, const VectorSource& src,
                                      std::span<const float> query, std::uint64_t k, Read read) {
  if (query.empty() || sum_of_squares(query) == 0.0f || k == 0) return std::vector<T>{};
  std::unordered_map<std::int64_t, T> records;
  const AdmitRow admit = [&](std::int64_t id) -> Result<bool> {
    if (records.count(id)) return true;
    QD_TRY_ASSIGN(std::optional<T> record, read(c, id));
    if (!record) return false;
    records.emplace(id, std::move(*record));
    return true;
  };
  QD_TRY_ASSIGN(const std::vector<std::int64_t> ids, rank_vectors(c, src, query, k, admit));
  std::vector<T> out;
  out.reserve(ids.size());
  for (const std::int64_t id : ids) out.push_back(std::move(records.at(id)));
  return out;
}

}  // namespace qd
