// The bit-parallel edit distance against the whole table, around the 64-row block edges.
#include "assistant/edit_distance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qd {
namespace {

std::size_t full_table(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] =
          std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

TEST(EditDistance, MatchesTheWholeTable) {
  std::mt19937 rng(17);
  // Two letters make long runs of matches (carries across a block); the wide alphabet has
  // code points the other text lacks.
  const std::u32string narrow = U"ab", wide = U"abcdefgh\u00fc\u4e2d\U0001f600 ";
  const auto text = [&](std::size_t n, const std::u32string& alphabet) {
    std::u32string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  const std::size_t lengths[] = {0, 1, 2, 63, 64, 65, 127, 128, 129, 200, 300};
  for (const auto* alphabet : {&narrow, &wide})
    for (std::size_t la : lengths)
      for (std::size_t lb : lengths) {
        const std::u32string a = text(la, *alphabet), b = text(lb, *alphabet);
        SCOPED_TRACE(testing::Message() << la << " × " << lb << ", alphabet " << alphabet->size());
        EXPECT_EQ(levenshtein_distance(a, b), full_table(a, b));
      }
  // Near-copies, as a draft and what was sent are: a few edits anywhere in a long text.
  for (int round = 0; round < 200; ++round) {
    const std::u32string a = text(64 + rng() % 400, rng() % 2 ? narrow : wide);
    std::u32string b = a;
    for (int edits = 1 + static_cast<int>(rng() % 8); edits > 0 && !b.empty(); --edits) {
      const std::size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0:
          b.erase(at, 1);
          break;
        case 1:
          b.insert(at, 1, U'x');
          break;
        default:
          b[at] = U'y';
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    EXPECT_EQ(levenshtein_distance(a, b), full_table(a, b));
    EXPECT_EQ(levenshtein_distance(b, a), full_table(a, b));
  }
}

}  // namespace
}  // namespace qd
