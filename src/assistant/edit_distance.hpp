#pragma once
// The Levenshtein distance between two texts of code points.
#include <cstddef>
#include <span>

namespace qd {

// Insertions, deletions and substitutions of one code point each. Bit-parallel over the first
// text (64 of its code points a word), so a 1,200 × 1,200 comparison costs about 19 × 1,200
// word steps rather than 1.4 million cells.
std::size_t levenshtein_distance(std::span<const char32_t> a, std::span<const char32_t> b);

}  // namespace qd
