/*
 * Folds search terms and message columns the same way, then looks for one in the other byte by
 * byte. make_term_matcher picks the folding and folds the terms; statement_row_matches then tests
 * one row at a time in the matcher's scratch buffers, so a matcher can't serve two rows at once.
 */
#include "search/search_match.hpp"

#include <cstring>

#include "store/text_folding.hpp"

namespace qd {

struct TrigramFolder {
  TrigramFolding folding;
};

namespace {

Result<std::shared_ptr<TrigramFolder>> trigram_folder(sql::Connection& c) {
  fts5_api* fts = find_fts5_api(c.raw());
  if (!fts) return AppError::db("full-text search is not available");
  auto f = std::make_shared<TrigramFolder>();
  if (open_trigram_folding(fts, f->folding) != SQLITE_OK)
    return AppError::db("the trigram tokenizer is not available");
  return f;
}

bool contains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

int on_token(void* ctx, int, const char* token, int n, int, int) {
  auto* out = static_cast<std::vector<std::string>*>(ctx);
  if (n <= 0) return SQLITE_OK;
  std::string t(token, static_cast<std::size_t>(n));
  // A repeated token is dropped here: "banana" leaves ban, ana and nan, as the second ana is
  // already listed.
  for (const auto& seen : *out)
    if (seen == t) return SQLITE_OK;
  out->push_back(std::move(t));
  return SQLITE_OK;
}

}  // namespace

std::vector<std::string> index_tokens(TermMatcher& m, std::string_view text) {
  std::vector<std::string> out;
  if (!m.folder || text.empty()) return out;
  m.folder->folding.api.xTokenize(m.folder->folding.tok, &out, FTS5_TOKENIZE_QUERY, text.data(),
                                  static_cast<int>(text.size()), on_token);
  return out;
}

void fold_search_text(TermMatcher& m, std::string_view text, std::string& out) {
  out.clear();
  if (m.folding == TermFolding::Pattern) {
    // LIKE reads its text as a C string.
    const auto nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    ascii_lower_into(text, out);
    return;
  }
  fold_as_trigram_index(m.folder->folding, text, out);
}

Result<TermMatcher> make_term_matcher(sql::Connection& c, const std::vector<std::string>& terms,
                                      TermFolding folding) {
  TermMatcher m;
  m.folding = folding;
  // The tokenizer has to be in place before the loop below, because full-text folding dereferences
  // m.folder; pattern folding never touches it.
  if (folding == TermFolding::FullText) {
    QD_TRY_ASSIGN(m.folder, trigram_folder(c));
  }
  for (const auto& t : terms) {
    std::string folded;
    fold_search_text(m, t, folded);
    m.terms.push_back(std::move(folded));
  }
  return m;
}

bool statement_row_matches(TermMatcher& m, sqlite3_stmt* stmt, int first) {
  bool folded[kSearchColumnCount] = {};
  bool null[kSearchColumnCount] = {};
  for (const auto& term : m.terms) {
    bool found = false;
    for (int i = 0; i < kSearchColumnCount && !found; ++i) {
      // A column is folded at most once per row, when a term first reaches it, and later terms
      // reuse the result. If the first term is in column 0, column 1 stays unread until another
      // term needs it.
      if (!folded[i]) {
        folded[i] = true;
        const auto* p = sqlite3_column_text(stmt, first + i);
        null[i] = p == nullptr;
        if (!null[i]) {
          const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, first + i));
          fold_search_text(m, std::string_view(reinterpret_cast<const char*>(p), n), m.scratch[i]);
        }
      }
      // For a NULL column scratch may still hold an earlier row's text, so the null flag has to be
      // tested first.
      found = !null[i] && contains(m.scratch[i], term);
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace qd
