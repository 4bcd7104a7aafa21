#pragma once
// How close the assistant's recent drafts came to what the user sent: a word-set alignment
// and an edit-distance score out of 10.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct TolvinStats {
  std::int64_t drafts = 0;
  std::int64_t edited = 0;
  double avg_alignment = 0;
  double recent_alignment = 0;
  double recent_score = 0;
  double prev_score = 0;
  double avg_score = 0;
  double target_score = 6.0;
};

}  // namespace qd

QD_RECORD(qd::TolvinStats, "TolvinStats",
          {field("drafts", &TolvinStats::drafts), field("edited", &TolvinStats::edited),
           field("avg_alignment", &TolvinStats::avg_alignment),
           field("recent_alignment", &TolvinStats::recent_alignment),
           field("recent_score", &TolvinStats::recent_score),
           field("prev_score", &TolvinStats::prev_score),
           field("avg_score", &TolvinStats::avg_score),
           field("target_score", &TolvinStats::target_score)})

namespace qd {

// |A ∩ B| / |A ∪ B| of the two texts' sets of words (split at white space, lower-cased);
// 1 when both have none.
double word_alignment(std::string_view draft, std::string_view final_text);

// 10 × (1 − d / L) to one decimal, d the Levenshtein distance by code point, over the first 1,200
// code points of each text trimmed; 10 when both are empty.
double edit_score(std::string_view draft, std::string_view final_text);

// Over the 100 most recent finalised drafts (scores over the 50 most recent).
Result<TolvinStats> tolvin_stats(sql::Connection& c);

}  // namespace qd
