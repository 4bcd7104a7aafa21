#pragma once
// Local search over the cached mail: the full-text index while it is complete, substring
// patterns otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/search_terms.hpp"
#include "store/message_record.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::int64_t kDefaultSearchLimit = 100;

// Each term quoted for FTS5 (inner quotes doubled), joined with " AND ".
std::string fts_match_expression(const std::vector<std::string>& terms);

// "%" + the term with \, % and _ escaped by a backslash + "%".
std::string like_pattern(std::string_view term);

// Whether the full-text path may answer: the index is complete and no term is shorter than
// three characters (the trigram index can't match those).
bool search_uses_fts(const std::vector<std::string>& terms, bool index_ready);

// Terms longer than this many code points are not handed to the full-text index whole: each
// of their trigrams would hold a reader of the index open at once. A few of their trigrams
// narrow the candidates, which are then tested whole.
inline constexpr std::size_t kMaxIndexedTermChars = 64;
// Trigrams of a long term that narrow its candidates.
inline constexpr std::size_t kNarrowingTrigrams = 4;
// Rows walked newest first, beyond the limit, before a search falls back to its statement.
inline constexpr std::int64_t kSearchWindowRows = 1000;
// The first range of newest ids the full-text path looks in, and how often it widens it.
inline constexpr std::int64_t kFirstIdSpan = 256;
inline constexpr int kIdSpanRounds = 3;
// Older messages that sort among the newest matches, tested whole before the statement is
// cheaper.
inline constexpr std::int64_t kMaxOlderRows = 256;
// At most this many of a term's trigrams are read (its rarest first), and how much longer than the
// rarest's list theirs may be.
inline constexpr std::size_t kTokensPerTerm = 12;
inline constexpr std::int64_t kTokenListRatio = 4;
// Up to this many candidates (the rarest token's document count) are read and sorted whole;
// more are read from the newest ids down.
inline constexpr std::int64_t kFewCandidates = 2000;
// Above this limit the window is skipped: the statement is cheaper than a long walk.
inline constexpr std::int64_t kMaxWindowLimit = 2000;

// How a search was answered, for tests and benchmarks.
enum class SearchPlan {
  Nothing,      // no term, limit 0, or a term that can't match anything
  Window,       // the newest-first walk found the limit or every row
  RecentIds,    // the index's candidates among the newest ids, and the few older rows in reach
  FullText,     // every candidate of the index, newest first, tested until the limit
  Narrowed,     // a long term: the index's candidates for a few trigrams, tested whole
  Pattern,      // the pattern statement
  PatternWalk,  // a pattern too long for the store: every message walked and tested
};
struct SearchWork {
  SearchPlan plan = SearchPlan::Nothing;
  std::int64_t rows_tested = 0;  // rows whose text was tested in our own code
  bool word_index = false;       // the word index gave the candidates (else the trigrams)
};

// The same rows in the same order as the statement of the path that the query and
// `index_ready` (the state of the full-text backfill at the time of the call) select; newest
// first, equal dates in id order.
Result<std::vector<MessageDto>> search_messages(sql::Connection& c, std::string_view query,
                                                std::optional<std::int64_t> limit, bool index_ready,
                                                SearchWork* work = nullptr);

// The search's answer with the rows of `hits` (a deep search's hits, whose text the store may
// not hold) listed whatever their text, newest first; a hit whose message the answer already
// lists from the same account is left out, and an id no row has is skipped.
Result<std::vector<MessageDto>> search_with_hits(sql::Connection& c, std::string_view query,
                                                 std::optional<std::int64_t> limit,
                                                 bool index_ready,
                                                 const std::vector<std::int64_t>& hits);

}  // namespace qd
