// How a typed search reads: words, quoted phrases, and quote marks left open or empty.
#include "lib/search_terms.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(SearchTerms, WordsAndQuotedPhrases) {
  using V = std::vector<std::string>;
  struct Case {
    const char* query;
    V terms;
  } cases[] = {
      {"a  b\u2003c\nd e f g h", {"a", "b", "c", "d", "e", "f"}},
      {"\"ocean blue\"", {"ocean blue"}},
      {"  \" ocean \t  blue \"  ", {"ocean blue"}},
      {"invoice \"ocean blue\" 2024", {"invoice", "ocean blue", "2024"}},
      {"\u201Cocean blue\u201D", {"ocean blue"}},
      {"\"ocean blue\u201D sky", {"ocean blue", "sky"}},
      // Left open, the phrase runs to the end.
      {"sky \"ocean blue", {"sky", "ocean blue"}},
      {"\"a b\" \"c d", {"a b", "c d"}},
      {"\"", {}},
      {"\"\"", {}},
      {"ocean \"\" blue \" \"", {"ocean", "blue"}},
      // A quote mark ends the word it touches.
      {"say\"hi there\"now", {"say", "hi there", "now"}},
      // A phrase counts as one term.
      {"\"one two three four five six seven\" a b c d e f",
       {"one two three four five six seven", "a", "b", "c", "d", "e"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search_terms(c.query), c.terms) << c.query;
}

}  // namespace
}  // namespace qd
