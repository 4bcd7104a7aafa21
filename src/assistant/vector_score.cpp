/*
 * Computes cosine scores and the order of hits.
 */
#include "assistant/vector_score.hpp"

#include <cmath>

namespace qd {

float sum_of_squares(std::span<const float> v) {
  float s = 0.0f;
  for (float x : v) s += x * x;
  return s;
}

// score_bounds divides by this same product, so its bounds surround the quotient that cosine_score
// rounds.
float score_denominator(float row_norm, float qn) {
  return row_norm * qn;
}

std::optional<float> cosine_score(std::span<const float> v, std::span<const float> q, float qn) {
  if (v.empty() || v.size() != q.size()) return std::nullopt;
  const float vv = sum_of_squares(v);
  if (vv == 0.0f) return std::nullopt;
  float dot = 0.0f;
  for (std::size_t i = 0; i < v.size(); ++i) dot += v[i] * q[i];
  return dot / score_denominator(std::sqrt(vv), qn);
}

bool ranks_before(const VectorHit& a, const VectorHit& b) {
  const bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
  // With one NaN, a goes first only if b is the NaN. Settling this before comparing scores keeps
  // the ordering consistent, as std::sort requires.
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.id < b.id;
}

}  // namespace qd
