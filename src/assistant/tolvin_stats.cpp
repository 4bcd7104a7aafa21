/*
 * Measures how closely the texts users sent follow the drafts they were given. tolvin_stats reads
 * the latest finalised drafts, newest first, and compares each pair in two ways: word_alignment
 * looks at the shared vocabulary, edit_score at the character edits. The averages then take slices
 * by position, so "recent" and "previous" depend on the order of the statement.
 */
#include "assistant/tolvin_stats.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "assistant/edit_distance.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "lib/unicode_text.hpp"

namespace qd {

namespace {

constexpr std::size_t kScoredChars = 1200;
constexpr std::size_t kAlignmentRows = 100;  // the statement's LIMIT
constexpr std::size_t kScoredRows = 50;
// With one word added to a draft of 32 different words the alignment is 32/33, about 0.9697, and
// counts as edited; with 33 words it is 33/34, about 0.9706, and does not.
constexpr double kEditedBelow = 0.97;

// A set in lower case: repeats, word order and letter case do not affect the alignment, but
// punctuation attached to a word does.
std::set<std::string> word_set(std::string_view text) {
  std::set<std::string> out;
  for (std::string_view w : split_unicode_whitespace(text)) out.insert(unicode_lower(w));
  return out;
}

std::vector<char32_t> code_points(std::string_view s, std::size_t max) {
  std::vector<char32_t> out;
  // Stops at max code points, which bounds the cost of the distance computed from the result.
  for (std::size_t i = 0, len = 1; i < s.size() && out.size() < max; i += len)
    out.push_back(decode_utf8_at(s, i, len));
  return out;
}

// 10 × mean rounded to an integer, halves away from zero, over 10; 0 for no scores.
double rounded_mean(const std::vector<double>& scores, std::size_t from, std::size_t to) {
  // A range reaching past the end shrinks to the scores that exist: with 12 scores, 10 to 20
  // averages the last two.
  to = std::min(to, scores.size());
  if (from >= to) return 0.0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += scores[i];
  return std::round(10.0 * (sum / static_cast<double>(to - from))) / 10.0;
}

}  // namespace

// Shared words over all distinct words: "a b c" against "a b d" shares 2 of 3 + 3 - 2 = 4, giving
// 0.5. Two texts without words count as equal, which also avoids dividing by zero.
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
  // The distance never exceeds the longer length, so the quotient stays within 0 to 1. "kitten"
  // against "sitting" has distance 3 over 7: 1 - 3/7 is about 0.571, and the score is 5.7 out of
  // 10.
  const std::size_t longer = std::max(a.size(), b.size());
  if (longer == 0) return 10.0;
  const double d = static_cast<double>(levenshtein_distance(a, b));
  const double s = std::clamp(1.0 - d / static_cast<double>(longer), 0.0, 1.0);
  return std::round(100.0 * s) / 10.0;
}

Result<TolvinStats> tolvin_stats(sql::Connection& c) {
  // Unlike tolvin_corrections, this keeps drafts sent unchanged, since they raise the averages.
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
  // The mean below divides by its count, so an empty result has to leave here with the default
  // values.
  if (n == 0) return out;
  std::vector<double> alignments, scores;
  for (std::size_t i = 0; i < n; ++i) {
    alignments.push_back(word_alignment(rows[i].first, rows[i].second));
    // The edit distance is the costlier measure, so just the newest 50 pairs get a score, and
    // avg_score covers those alone.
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
  // The ten scores before the recent ten; 0 when there are ten or fewer in total.
  out.prev_score = rounded_mean(scores, 10, 20);
  out.avg_score = rounded_mean(scores, 0, scores.size());
  return out;
}

}  // namespace qd
