#pragma once
// Whether a message's text contains a search term, decided in our own code exactly as the
// store's two search statements decide it, so that a search can walk messages in date order
// and stop at its limit instead of collecting every match first.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

enum class TermFolding {
  // As `column LIKE '%term%' ESCAPE '\'` with every wildcard of the term escaped: ASCII
  // letters fold, nothing else does, and the text ends at its first NUL.
  Pattern,
  // As a phrase query of the trigram full-text index for a term of three or more code
  // points: the text, folded as the index's tokenizer folds it, contains the folded term.
  FullText,
};

// The seven searched columns, in the order of the full-text index.
inline constexpr const char* kSearchColumns =
    "from_name, from_addr, subject, snippet, body_text, to_addrs, cc";
inline constexpr int kSearchColumnCount = 7;

struct TrigramFolder;  // the index's own tokenizer, borrowed from the connection

// The terms of one search, folded once, and the buffers a row's columns are folded into.
struct TermMatcher {
  TermFolding folding = TermFolding::Pattern;
  std::vector<std::string> terms;  // folded
  std::shared_ptr<TrigramFolder> folder;
  std::string scratch[kSearchColumnCount];
};

// Fails only when the full-text tokenizer can't be found (no full-text support in the store).
Result<TermMatcher> make_term_matcher(sql::Connection& c, const std::vector<std::string>& terms,
                                      TermFolding folding);

// `text` folded as the matcher folds it, into `out`.
void fold_search_text(TermMatcher& m, std::string_view text, std::string& out);

// The index's own tokens for `text` (its trigrams, folded as the index folds them), each once,
// in the order they first occur. Empty for a matcher without the index's tokenizer.
std::vector<std::string> index_tokens(TermMatcher& m, std::string_view text);

// Whether every term occurs in at least one of the seven searched columns of the current row
// of `stmt`, which starts at column `first` (a NULL column contains nothing).
bool statement_row_matches(TermMatcher& m, sqlite3_stmt* stmt, int first);

}  // namespace qd
