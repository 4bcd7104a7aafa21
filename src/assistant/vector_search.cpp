#include "assistant/vector_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assistant/embedding_blob.hpp"
#include "assistant/int8_dot.hpp"

namespace qd {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The query in int16 codes, with the bounds the row bounds need.
struct QueryCodes {
  std::vector<std::int16_t> codes;
  double step = 0;      // element ≈ step × code
  double residual = 0;  // ≥ ‖q − step × codes‖₂
  double norm = 0;      // ≥ ‖q‖₂
};

// Codes as fine as the int32 sums allow; nothing when the length leaves no room for them.
std::optional<QueryCodes> quantise_query(std::span<const float> q) {
  const double room = static_cast<double>(INT32_MAX) / (127.0 * static_cast<double>(q.size()));
  const double top = std::min(32767.0, std::floor(room));
  if (top < 1) return std::nullopt;
  double max_abs = 0, norm2 = 0;
  for (float x : q) {
    max_abs = std::max(max_abs, std::fabs(static_cast<double>(x)));
    norm2 += static_cast<double>(x) * x;
  }
  QueryCodes out;
  out.step = max_abs / top;
  out.codes.resize(q.size());
  double residual2 = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const double c = std::clamp(std::nearbyint(q[i] / out.step), -top, top);
    out.codes[i] = static_cast<std::int16_t>(c);
    const double e = q[i] - out.step * c;
    residual2 += e * e;
  }
  out.norm = std::sqrt(norm2) * (1 + 1e-9);
  out.residual = (std::sqrt(residual2) + out.norm * 1e-12) * (1 + 1e-9);
  return out;
}

// Where each quantised row's single-precision score must lie. The integer dot product gives
// the real dot product within the quantisation residuals (Cauchy–Schwarz on both sides); the
// single-precision sum strays from it by at most γ_n Σ|v_i q_i| ≤ γ_n ‖v‖‖q‖ plus what
// underflow loses; the final division rounds once. A row whose denominator is not a normal
// float, or whose sums could overflow, gets no bounds and is scored exactly.
void score_bounds(const VectorIndex::Group& g, const QueryCodes& qc, float qn,
                  std::vector<double>& lower, std::vector<double>& upper) {
  const std::size_t n = g.rows.size();
  std::vector<std::int32_t> dots(n);
  for (std::size_t base = 0; base < n; base += VectorIndex::kChunkRows) {
    const std::size_t rows = std::min(VectorIndex::kChunkRows, n - base);
    int8_dot_rows(g.codes(base), rows, g.dim, qc.codes.data(), dots.data() + base);
  }
  const double dim = static_cast<double>(g.dim);
  const double unit = 0x1p-24;
  const double gamma = dim * unit / (1 - dim * unit);
  const double underflow = dim * 0x1p-149;
  lower.resize(n);
  upper.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    const IndexedRow& row = g.rows[r];
    const float den = score_denominator(row.norm, qn);
    if (!std::isnormal(den) || double(row.real_norm) * qc.norm > 1e37) {
      lower[r] = -kInf;
      upper[r] = kInf;
      continue;
    }
    const double a = double(row.scale) * qc.step * dots[r];
    const double b = (double(row.scale) * row.code_norm * qc.residual + row.residual * qc.norm +
                      gamma * row.real_norm * qc.norm + underflow) *
                         (1 + 1e-6) +
                     std::fabs(a) * 1e-12;
    const double lo = (a - b) / den, hi = (a + b) / den;
    lower[r] = lo - std::fabs(lo) * 0x1p-22 - 0x1p-126;
    upper[r] = hi + std::fabs(hi) * 0x1p-22 + 0x1p-126;
  }
}

// The k best admitted hits so far, in ranking order.
class Best {
 public:
  Best(std::uint64_t k, const AdmitRow& admit) : k_(k), admit_(admit) {}
  Result<void> offer(VectorHit h) {
    if (hits_.size() == k_ && !ranks_before(h, hits_.back())) return {};
    QD_TRY_ASSIGN(const bool admitted, admit_(h.id));
    if (!admitted) return {};
    hits_.insert(std::upper_bound(hits_.begin(), hits_.end(), h, ranks_before), h);
    if (hits_.size() > k_) hits_.pop_back();
    return {};
  }
  // True when no row whose score is at most `upper` can enter any more.
  bool closed_to(double upper) const {
    return hits_.size() == k_ && !std::isnan(hits_.back().score) &&
           upper < static_cast<double>(hits_.back().score);
  }
  std::vector<std::int64_t> ids() const {
    std::vector<std::int64_t> out;
    for (const VectorHit& h : hits_) out.push_back(h.id);
    return out;
  }

 private:
  std::uint64_t k_;
  const AdmitRow& admit_;
  std::vector<VectorHit> hits_;
};

Result<std::optional<float>> exact_score(sql::Connection& c, const VectorSource& src,
                                         std::int64_t id, std::span<const float> query, float qn) {
  QD_TRY_ASSIGN(auto blobs, c.query_map_readable(src.eligible_one, {id}, [](const sql::Row& r) {
    return r.get<sql::Blob>(0);
  }));
  if (blobs.empty()) return std::optional<float>{};
  return cosine_score(blob_to_embedding(blobs.front()), query, qn);
}

}  // namespace

Result<std::vector<std::int64_t>> rank_vectors_by_scan(sql::Connection& c, const VectorSource& src,
                                                       std::span<const float> query,
                                                       std::uint64_t k, const AdmitRow& admit) {
  const float qn = std::sqrt(sum_of_squares(query));
  QD_TRY_ASSIGN(std::vector<VectorHit> hits,
                c.query_map_readable(src.eligible, {}, [&](const sql::Row& r) -> Result<VectorHit> {
                  QD_TRY_ASSIGN(const std::int64_t id, r.get<std::int64_t>(0));
                  QD_TRY_ASSIGN(const sql::Blob blob, r.get<sql::Blob>(1));
                  const auto score = cosine_score(blob_to_embedding(blob), query, qn);
                  if (!score) return AppError::other("not scored");
                  return VectorHit{*score, id};
                }));
  std::sort(hits.begin(), hits.end(), ranks_before);
  std::vector<std::int64_t> out;
  for (const VectorHit& h : hits) {
    if (out.size() == k) break;
    QD_TRY_ASSIGN(const bool admitted, admit(h.id));
    if (admitted) out.push_back(h.id);
  }
  return out;
}

Result<std::vector<std::int64_t>> rank_vectors(sql::Connection& c, const VectorSource& src,
                                               std::span<const float> query, std::uint64_t k,
                                               const AdmitRow& admit) {
  const float qn2 = sum_of_squares(query);
  const float qn = std::sqrt(qn2);
  // A query with infinities has no useful bounds: every row is scored.
  if (!std::isfinite(qn2)) return rank_vectors_by_scan(c, src, query, k, admit);
  const auto qc = quantise_query(query);
  const double dim_units = static_cast<double>(query.size()) * 0x1p-24;
  if (!qc || dim_units >= 0.5) return rank_vectors_by_scan(c, src, query, k, admit);

  QD_TRY_ASSIGN(const VectorIndex* index, c.attachment<VectorCache>().fresh(c, src));
  const VectorIndex::Group* g = index->group(query.size());
  if (!g) return std::vector<std::int64_t>{};
  std::vector<double> lower, upper;
  score_bounds(*g, *qc, qn, lower, upper);

  // Rows in order of their upper bounds, those scored exactly every time first; the k-th
  // best lower bound is where the first round of exact scores starts to pay.
  struct Candidate {
    double upper;
    std::int64_t id;
  };
  std::vector<Candidate> first, rest;
  for (const std::int64_t id : g->exact_ids) first.push_back({kInf, id});
  std::vector<double> lows = lower;
  double threshold = -kInf;
  if (k <= lows.size()) {
    const auto kth = lows.begin() + static_cast<std::ptrdiff_t>(k - 1);
    std::nth_element(lows.begin(), kth, lows.end(), std::greater<>());
    threshold = *kth;
  }
  for (std::size_t r = 0; r < g->rows.size(); ++r)
    (upper[r] >= threshold ? first : rest).push_back({upper[r], g->rows[r].id});
  // Past this many rows a sequential read of every vector costs less than reading each.
  const std::size_t scan_limit = std::max<std::size_t>(256, g->rows.size() / 8);
  if (first.size() > scan_limit) return rank_vectors_by_scan(c, src, query, k, admit);

  const auto by_upper = [](const Candidate& a, const Candidate& b) {
    return a.upper != b.upper ? a.upper > b.upper : a.id < b.id;
  };
  Best best(k, admit);
  std::size_t scored = 0;
  for (std::vector<Candidate>* round : {&first, &rest}) {
    if (round->empty()) continue;
    const auto top = std::min_element(round->begin(), round->end(), by_upper);
    if (best.closed_to(top->upper)) break;
    std::sort(round->begin(), round->end(), by_upper);
    for (const Candidate& cand : *round) {
      if (best.closed_to(cand.upper)) return best.ids();
      if (++scored > scan_limit) return rank_vectors_by_scan(c, src, query, k, admit);
      QD_TRY_ASSIGN(const auto score, exact_score(c, src, cand.id, query, qn));
      if (score) QD_TRY(best.offer({*score, cand.id}));
    }
  }
  return best.ids();
}

}  // namespace qd
