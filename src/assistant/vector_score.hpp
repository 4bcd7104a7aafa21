#pragma once
// The score of semantic search: cosine similarity in single precision, every sum taken
// element by element in index order, so the same vectors always give the same bits. The file
// is compiled without floating-point contraction (no fused multiply-add).
#include <cstdint>
#include <optional>
#include <span>

namespace qd {

// Σ v_i², in single precision and index order.
float sum_of_squares(std::span<const float> v);

// dot(v, q) / (sqrt(Σ v_i²) × qn), where qn is the query's norm (the square root of its
// sum_of_squares). Nothing for a vector that is never scored: one of another length than the
// query, an empty one, or one whose sum of squares is exactly zero.
std::optional<float> cosine_score(std::span<const float> v, std::span<const float> q, float qn);

// The search's own product of a row's norm and the query's, as cosine_score forms it.
float score_denominator(float row_norm, float qn);

// A scored row, by id.
struct VectorHit {
  float score = 0;
  std::int64_t id = 0;
};

// Ranking order: higher scores first, a score that is not a number after every number, equal
// scores by id.
bool ranks_before(const VectorHit& a, const VectorHit& b);

}  // namespace qd
