#include "assistant/tolvin_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "lib/unicode_text.hpp"

namespace qd {

namespace {

constexpr std::size_t kScoredChars = 1200;
constexpr std::size_t kAlignmentRows = 100;  // the statement's LIMIT
constexpr std::size_t kScoredRows = 50;
constexpr double kEditedBelow = 0.97;

std::set<std::string> word_set(std::string_view text) {
  std::set<std::string> out;
  for (std::string_view w : split_unicode_whitespace(text)) out.insert(unicode_lower(w));
  return out;
}

std::vector<char32_t> code_points(std::string_view s, std::size_t max) {
  std::vector<char32_t> out;
  for (std::size_t i = 0, len = 1; i < s.size() && out.size() < max; i += len)
    out.push_back(decode_utf8_at(s, i, len));
  return out;
}

std::size_t levenshtein(std::span<const char32_t> a, std::span<const char32_t> b) {
  // A shared start or end never changes the distance.
  while (!a.empty() && !b.empty() && a.front() == b.front()) {
    a = a.subspan(1);
    b = b.subspan(1);
  }
  while (!a.empty() && !b.empty() && a.back() == b.back()) {
    a = a.first(a.size() - 1);
    b = b.first(b.size() - 1);
  }
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  // Two rolling rows of the table.
  std::vector<std::uint32_t> prev(b.size() + 1), cur(b.size() + 1);
  std::iota(prev.begin(), prev.end(), 0u);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    const char32_t ai = a[i - 1];
    std::uint32_t left = static_cast<std::uint32_t>(i);
    cur[0] = left;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::uint32_t substitute = prev[j - 1] + (ai != b[j - 1] ? 1u : 0u);
      left = std::min(std::min(prev[j], left) + 1, substitute);
      cur[j] = left;
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// 10 × mean rounded to an integer, halves away from zero, over 10; 0 for no scores.
double rounded_mean(const std::vector<double>& scores, std::size_t from, std::size_t to) {
  to = std::min(to, scores.size());
  if (from >= to) return 0.0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += scores[i];
  return std::round(10.0 * (sum / static_cast<double>(to - from))) / 10.0;
}

}  // namespace

double word_alignment(std::string_view draft, std::string_view final_text) {
  const auto a = word_set(draft), b = word_set(final_text);
  if (a.empty() && b.empty()) return 1.0;
  std::size_t common = 0;
  for (const std::string& w : a) common += b.count(w);
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

double edit_score(std::string_view draft, std::string_view final_text) {
  const auto a = code_points(trim_unicode_white_space(draft), kScoredChars);
  const auto b = code_points(trim_unicode_white_space(final_text), kScoredChars);
  const std::size_t longer = std::max(a.size(), b.size());
  if (longer == 0) return 10.0;
  const double d = static_cast<double>(levenshtein(a, b));
  const double s = std::clamp(1.0 - d / static_cast<double>(longer), 0.0, 1.0);
  return std::round(100.0 * s) / 10.0;
}

Result<TolvinStats> tolvin_stats(sql::Connection& c) {
  QD_TRY_ASSIGN(
      const auto rows,
      c.query_map("SELECT COALESCE(draft_text,''), COALESCE(final_text,'') FROM tolvin_drafts "
                  "WHERE final_text IS NOT NULL AND TRIM(final_text) <> '' ORDER BY "
                  "COALESCE(sent_at, created_at) DESC LIMIT 100",
                  {}, [](const sql::Row& r) -> Result<std::pair<std::string, std::string>> {
                    QD_TRY_ASSIGN(auto draft, r.get<std::string>(0));
                    QD_TRY_ASSIGN(auto final_text, r.get<std::string>(1));
                    return std::pair{std::move(draft), std::move(final_text)};
                  }));
  TolvinStats out;
  const std::size_t n = std::min(rows.size(), kAlignmentRows);
  if (n == 0) return out;
  std::vector<double> alignments, scores;
  for (std::size_t i = 0; i < n; ++i) {
    alignments.push_back(word_alignment(rows[i].first, rows[i].second));
    if (i < kScoredRows) scores.push_back(edit_score(rows[i].first, rows[i].second));
  }
  const auto mean = [](const std::vector<double>& v, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += v[i];
    return sum / static_cast<double>(count);
  };
  out.drafts = static_cast<std::int64_t>(n);
  out.edited = std::count_if(alignments.begin(), alignments.end(),
                             [](double a) { return a < kEditedBelow; });
  out.avg_alignment = mean(alignments, n);
  out.recent_alignment = mean(alignments, std::min<std::size_t>(n, 10));
  out.recent_score = rounded_mean(scores, 0, 10);
  out.prev_score = rounded_mean(scores, 10, 20);
  out.avg_score = rounded_mean(scores, 0, scores.size());
  return out;
}

}  // namespace qd
