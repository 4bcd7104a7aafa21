// A folder's UID listing as the servers write it: ESEARCH's sequence-sets and SEARCH's
// numbers, gathered into ascending ranges; what is malformed, foreign or too long is refused.
#include "mail/imap/imap_uid_listing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qd::imap {
namespace {

using Ranges = std::vector<UidRange>;

// The responses' answer for the command tagged Q7, or the error's text.
struct Gathered {
  bool answered = false;
  Ranges ranges;
  std::string error;
};

Gathered gather(const std::vector<std::string>& lines, std::uint64_t most = 1000) {
  UidListingReader reader("Q7", most);
  Gathered g;
  for (const auto& line : lines) {
    auto r = parse_response(line, ParserLimits{});
    if (!r) {
      g.error = r.error().text;
      return g;
    }
    if (auto took = reader.take(*r); !took) {
      g.error = took.error().text;
      return g;
    }
  }
  g.answered = reader.answered();
  g.ranges = std::move(reader).ranges();
  return g;
}

TEST(UidListing, TheFormsServersAnswerIn) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool answered;
    Ranges want;
  };
  const std::vector<Case> cases = {
      {"ESEARCH ALL",
       {"* ESEARCH (TAG \"Q7\") UID ALL 1:3,7,9:12"},
       true,
       {{1, 3}, {7, 7}, {9, 12}}},
      {"a range written high to low, out of order, overlapping",
       {"* ESEARCH (TAG \"Q7\") UID ALL 12:9,2,1,10:11,3"},
       true,
       {{1, 3}, {9, 12}}},
      {"an empty folder names no ALL", {"* ESEARCH (TAG \"Q7\") UID"}, true, {}},
      {"other items beside ALL",
       {"* ESEARCH (TAG \"Q7\") UID COUNT 3 ALL 5:7 MIN 5"},
       true,
       {{5, 7}}},
      {"without a correlator", {"* ESEARCH UID ALL 4"}, true, {{4, 4}}},
      {"another command's answer is left alone",
       {"* ESEARCH (TAG \"Q6\") UID ALL 1:900", "* ESEARCH (TAG \"Q7\") UID ALL 2"},
       true,
       {{2, 2}}},
      {"the highest UID",
       {"* ESEARCH (TAG \"Q7\") UID ALL 4294967294:4294967295"},
       true,
       {{4294967294u, 4294967295u}}},
      {"plain SEARCH", {"* SEARCH 1 2 3 5 9 8"}, true, {{1, 3}, {5, 5}, {8, 9}}},
      {"plain SEARCH of an empty folder", {"* SEARCH"}, true, {}},
      {"no answer at all", {"* 3 EXISTS", "* OK [UIDNEXT 4] n"}, false, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto g = gather(k.lines);
    EXPECT_EQ(g.error, "");
    EXPECT_EQ(g.answered, k.answered);
    EXPECT_EQ(g.ranges, k.want);
  }
}

// A listing that is not exact is never used: each of these is an error, never a shorter list.
TEST(UidListing, MalformedOrOversizedAnswersAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"* ESEARCH (TAG \"Q7\") UID ALL 1:*"},
      {"* ESEARCH (TAG \"Q7\") UID ALL 0:3"},
      {"* ESEARCH (TAG \"Q7\") UID ALL 1,,3"},
      {"* ESEARCH (TAG \"Q7\") UID ALL 1:4294967296"},
      {"* ESEARCH (TAG \"Q7\") UID ALL 3:"},
      {"* ESEARCH (TAG \"Q7\") UID ALL"},
      {"* ESEARCH (TAG \"Q7\") UID ALL (1 2)"},
      {"* ESEARCH (TAG \"Q7\") ALL 1:3"},         // sequence numbers, not UIDs
      {"* ESEARCH (TAG \"Q7\") UID ALL 1:1001"},  // more than the folder holds
      {"* ESEARCH (TAG \"Q7\") UID ALL 1:600", "* ESEARCH (TAG \"Q7\") UID ALL 700:1100"},
      {"* SEARCH 1 2 x"},
      {"* SEARCH 1 0"},
      {"* SEARCH -4"},
      {"* SEARCH 4294967296"},
  };
  for (const auto& lines : cases) {
    SCOPED_TRACE(lines.back());
    const auto g = gather(lines);
    EXPECT_NE(g.error.find("malformed server response"), std::string::npos) << g.error;
  }
  // A hostile range is refused without being spelt out.
  EXPECT_FALSE(parse_uid_set("1:4294967295", 100'000).ok());
}

TEST(UidListing, CountsAndLooksUpRanges) {
  UidListing l{7, 40, {{1, 3}, {10, 10}, {20, 29}}};
  EXPECT_EQ(l.count(), 14u);
  EXPECT_EQ(l.highest(), 29u);
  for (std::uint32_t u : {1u, 3u, 10u, 20u, 29u}) EXPECT_TRUE(l.contains(u)) << u;
  for (std::uint32_t u : {0u, 4u, 9u, 11u, 19u, 30u, 4294967295u}) EXPECT_FALSE(l.contains(u)) << u;
  EXPECT_FALSE(UidListing{}.contains(1));
  EXPECT_EQ(normalise_ranges({{5, 6}, {1, 2}, {3, 4}, {8, 8}}), (Ranges{{1, 6}, {8, 8}}));
}

}  // namespace
}  // namespace qd::imap
