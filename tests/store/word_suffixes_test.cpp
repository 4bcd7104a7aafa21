#include "store/word_suffixes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store_test_util.hpp"

namespace qd {
namespace {

// The word index's tokens are written into every store's index and read again when a row is
// deleted or changed: a token that differs from the one indexed would corrupt the index, so
// the exact list is held here.
TEST(WordSuffixes, TokensOfEachText) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;  // sorted, distinct
  } cases[] = {
      {"Hello, World", {"ello", "hello", "llo", "orld", "rld", "world"}},
      {"ab cd x-ray", {"ray"}},
      {"", {}},
      // Cut to 16 code points: the longest suffixes share their first 16.
      {"abcdefghijklmnopqrst",
       {"abcdefghijklmnop", "bcdefghijklmnopq", "cdefghijklmnopqr", "defghijklmnopqrs",
        "efghijklmnopqrst", "fghijklmnopqrst", "ghijklmnopqrst", "hijklmnopqrst", "ijklmnopqrst",
        "jklmnopqrst", "klmnopqrst", "lmnopqrst", "mnopqrst", "nopqrst", "opqrst", "pqrst", "qrst",
        "rst"}},
      // Beyond ASCII: folded as the trigram index folds, counted and cut in code points.
      {"GRÜßE an Zoë", {"grüße", "rüße", "zoë", "üße"}},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9 b\u00e9",
       {}},
      // Digits are word characters; other ASCII separates.
      {"order#40211/2024 a1b2",
       {"0211", "211", "40211", "a1b2", "1b2", "024", "2024", "der", "order", "rder"}},
  };
  // The long run of é: its suffixes of 16 down to 3 code points ("bé" is too short).
  for (std::size_t n = 3; n <= kMaxSuffixChars; ++n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\u00e9";
    cases[5].terms.push_back(s);
  }
  for (auto& c : cases) std::sort(c.terms.begin(), c.terms.end());

  auto db = test::memory_db();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_batch("CREATE VIRTUAL TABLE t USING fts5(x, tokenize='qd_word_suffix', "
                                "detail='none'); CREATE VIRTUAL TABLE v USING fts5vocab(t, row);")
                  .ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(db->execute("DELETE FROM t").ok());
    ASSERT_TRUE(db->execute("INSERT INTO t(x) VALUES (?1)", {c.text}).ok());
    EXPECT_EQ(test::strings_of(*db, "SELECT term FROM v ORDER BY term"), c.terms);
  }
}

}  // namespace
}  // namespace qd
