/*
 * Stores each scorable vector as a row of int8 codes, in one group per vector length. put
 * quantises into a new last row, and remove fills the hole with the group's last row, so rows stay
 * dense and can be scanned chunk by chunk. where_ maps each id to its group and row and must
 * follow every move.
 */
#include "assistant/vector_index.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "assistant/vector_score.hpp"

namespace qd {

namespace {

// The float at or above x.
float up(double x) {
  // The cast rounds to nearest and may land below x, which would break a bound; one step up
  // repairs that.
  auto f = static_cast<float>(x);
  if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Quantises v (finite, not all zero) into codes; fills the row's bounds. Each bound is
// computed in double and widened past its own rounding before it is rounded up to a float.
IndexedRow quantise(std::int64_t id, std::span<const float> v, float norm, std::int8_t* codes) {
  double max_abs = 0, real2 = 0;
  for (float x : v) {
    max_abs = std::max(max_abs, std::fabs(static_cast<double>(x)));
    real2 += static_cast<double>(x) * x;
  }
  // The largest element gets code ±127: with a maximum of 1.27 the scale is about 0.01 and 0.5
  // becomes 50. put has already turned away a zero sum, so the division below has a nonzero scale.
  const float scale = static_cast<float>(max_abs / 127.0);
  double residual2 = 0, code2 = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double c = std::clamp(std::nearbyint(v[i] / static_cast<double>(scale)), -127.0, 127.0);
    codes[i] = static_cast<std::int8_t>(c);
    // Measured against the stored float scale, not the double quotient, because readers rebuild
    // elements from the float.
    const double e = v[i] - static_cast<double>(scale) * c;
    residual2 += e * e;
    code2 += c * c;
  }
  const double real = std::sqrt(real2) * (1 + 1e-9);
  IndexedRow r;
  r.id = id;
  r.norm = norm;
  r.scale = scale;
  r.residual = up((std::sqrt(residual2) + real * 1e-12) * (1 + 1e-9));
  r.code_norm = up(std::sqrt(code2));
  r.real_norm = up(real);
  return r;
}

}  // namespace

// The reference holds only until another group is added; the index stays valid until clear, since
// emptied groups are kept.
VectorIndex::Group& VectorIndex::group_for(std::size_t dim, std::uint32_t& index) {
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    if (groups_[i].dim == dim) {
      index = static_cast<std::uint32_t>(i);
      return groups_[i];
    }
  }
  index = static_cast<std::uint32_t>(groups_.size());
  groups_.push_back(Group{});
  groups_.back().dim = dim;
  return groups_.back();
}

// Row 1,030 is the seventh row of the second chunk: 1030 / 1024 = 1, remainder 6.
std::int8_t* VectorIndex::codes_at(Group& g, std::size_t row) {
  return g.chunks[row / kChunkRows].get() + (row % kChunkRows) * g.dim;
}

void VectorIndex::put(std::int64_t id, std::span<const float> v) {
  // Removing first lets a replacement change length, or drop out altogether when it can't be
  // scored.
  remove(id);
  const float ss = sum_of_squares(v);
  if (v.empty() || ss == 0.0f) return;  // never scored
  std::uint32_t gi = 0;
  Group& g = group_for(v.size(), gi);
  // Finite elements can end here too: 1e20 squared already overflows a float.
  if (!std::isfinite(ss)) {
    g.exact_ids.push_back(id);
    where_[id] = Place{gi, kExact};
    return;
  }
  const std::size_t row = g.rows.size();
  if (row / kChunkRows == g.chunks.size())
    g.chunks.push_back(std::make_unique<std::int8_t[]>(kChunkRows * g.dim));
  g.rows.push_back(quantise(id, v, std::sqrt(ss), codes_at(g, row)));
  where_[id] = Place{gi, static_cast<std::uint32_t>(row)};
}

void VectorIndex::remove(std::int64_t id) {
  const auto it = where_.find(id);
  if (it == where_.end()) return;
  const Place p = it->second;
  where_.erase(it);
  Group& g = groups_[p.group];
  if (p.row == kExact) {
    g.exact_ids.erase(std::find(g.exact_ids.begin(), g.exact_ids.end(), id));
    return;
  }
  // The last row moves into the hole.
  const std::size_t last = g.rows.size() - 1;
  if (p.row != last) {
    std::memcpy(codes_at(g, p.row), codes_at(g, last), g.dim);
    g.rows[p.row] = g.rows[last];
    // Without this the moved id would still point at the row about to be popped.
    where_[g.rows[p.row].id].row = p.row;
  }
  g.rows.pop_back();
  // Going from 1,025 rows to 1,024 frees the second chunk.
  if (g.rows.size() % kChunkRows == 0 && g.chunks.size() > g.rows.size() / kChunkRows)
    g.chunks.pop_back();
}

void VectorIndex::clear() {
  groups_.clear();
  where_.clear();
}

const VectorIndex::Group* VectorIndex::group(std::size_t dim) const {
  for (const Group& g : groups_)
    if (g.dim == dim) return &g;
  return nullptr;
}

}  // namespace qd
