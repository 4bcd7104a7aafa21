#include "assistant/edit_distance.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qd {

namespace {

using Word = std::uint64_t;
constexpr std::size_t kBits = 64;

// One block of 64 rows of the table for one column, in Myers' and Hyyrö's bit-vector form:
// `pv`/`mv` hold the vertical +1/-1 differences, `hin` is the horizontal difference entering
// at the block's top; returns the one leaving at row `last` of the block.
int step_block(Word& pv, Word& mv, Word eq, int hin, Word last) {
  const Word hin_neg = hin < 0 ? 1 : 0;
  const Word xv = eq | mv;
  eq |= hin_neg;
  const Word xh = (((eq & pv) + pv) ^ pv) | eq;
  Word ph = mv | ~(xh | pv);
  Word mh = pv & xh;
  const int hout = (ph & last) ? 1 : (mh & last) ? -1 : 0;
  ph = (ph << 1) | (hin > 0 ? 1 : 0);
  mh = (mh << 1) | hin_neg;
  pv = mh | ~(xv | ph);
  mv = ph & xv;
  return hout;
}

}  // namespace

std::size_t levenshtein_distance(std::span<const char32_t> a, std::span<const char32_t> b) {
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

  // Per code point of `a`, the rows it stands on; code points of `b` that `a` lacks match none.
  const std::size_t blocks = (a.size() + kBits - 1) / kBits;
  std::unordered_map<char32_t, std::size_t> slot;
  std::vector<Word> peq;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto [it, added] = slot.try_emplace(a[i], peq.size());
    if (added) peq.resize(peq.size() + blocks, 0);
    peq[it->second + i / kBits] |= Word{1} << (i % kBits);
  }
  const std::vector<Word> none(blocks, 0);

  std::vector<Word> pv(blocks, ~Word{0}), mv(blocks, 0);
  const Word top = Word{1} << (kBits - 1);
  const Word bottom = Word{1} << ((a.size() - 1) % kBits);
  std::size_t distance = a.size();
  for (const char32_t c : b) {
    const auto found = slot.find(c);
    const Word* eq = found == slot.end() ? none.data() : peq.data() + found->second;
    int h = 1;  // the first row grows by one per column
    for (std::size_t k = 0; k < blocks; ++k)
      h = step_block(pv[k], mv[k], eq[k], h, k + 1 == blocks ? bottom : top);
    distance = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(distance) + h);
  }
  return distance;
}

}  // namespace qd
