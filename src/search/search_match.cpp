#include "search/search_match.hpp"

#include <cstring>

namespace qd {

// The trigram tokenizer of the full-text index, created with the index's own (default)
// arguments, so its folding is the index's folding whatever SQLite version is linked.
struct TrigramFolder {
  fts5_tokenizer api{};
  Fts5Tokenizer* tok = nullptr;
  TrigramFolder() = default;
  TrigramFolder(const TrigramFolder&) = delete;
  TrigramFolder& operator=(const TrigramFolder&) = delete;
  ~TrigramFolder() {
    if (tok) api.xDelete(tok);
  }
};

namespace {

Result<std::shared_ptr<TrigramFolder>> trigram_folder(sql::Connection& c) {
  fts5_api* fts = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(c.raw(), "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK)
    return c.last_error();
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&fts), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  if (!fts) return AppError::db("full-text search is not available");
  auto f = std::make_shared<TrigramFolder>();
  void* ud = nullptr;
  if (fts->xFindTokenizer(fts, "trigram", &ud, &f->api) != SQLITE_OK ||
      f->api.xCreate(ud, nullptr, 0, &f->tok) != SQLITE_OK) {
    f->tok = nullptr;
    return AppError::db("the trigram tokenizer is not available");
  }
  return f;
}

bool ascii_only(std::string_view s) {
  for (unsigned char ch : s)
    if (ch >= 0x80) return false;
  return true;
}

void ascii_lower_into(std::string_view s, std::string& out) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    out[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch;
  }
}

// Rebuilds the folded text from the tokenizer's overlapping trigrams: the first whole, then
// the last code point of each following one. Text of fewer than three code points yields no
// trigram, and so can't contain any term the index can look up.
struct Rebuild {
  std::string* out;
  bool first = true;
};

int on_trigram(void* ctx, int, const char* token, int n, int, int) {
  auto* r = static_cast<Rebuild*>(ctx);
  if (n <= 0) return SQLITE_OK;
  if (r->first) {
    r->out->append(token, static_cast<std::size_t>(n));
    r->first = false;
    return SQLITE_OK;
  }
  int start = n - 1;
  while (start > 0 && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) --start;
  r->out->append(token + start, static_cast<std::size_t>(n - start));
  return SQLITE_OK;
}

bool contains(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

int on_token(void* ctx, int, const char* token, int n, int, int) {
  auto* out = static_cast<std::vector<std::string>*>(ctx);
  if (n <= 0) return SQLITE_OK;
  std::string t(token, static_cast<std::size_t>(n));
  for (const auto& seen : *out)
    if (seen == t) return SQLITE_OK;
  out->push_back(std::move(t));
  return SQLITE_OK;
}

}  // namespace

std::vector<std::string> index_tokens(TermMatcher& m, std::string_view text) {
  std::vector<std::string> out;
  if (!m.folder || text.empty()) return out;
  m.folder->api.xTokenize(m.folder->tok, &out, FTS5_TOKENIZE_QUERY, text.data(),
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
  // The tokenizer folds ASCII exactly as this does; only other text needs its tables.
  if (ascii_only(text)) {
    ascii_lower_into(text, out);
    return;
  }
  Rebuild r{&out};
  m.folder->api.xTokenize(m.folder->tok, &r, FTS5_TOKENIZE_DOCUMENT, text.data(),
                          static_cast<int>(text.size()), on_trigram);
}

Result<TermMatcher> make_term_matcher(sql::Connection& c, const std::vector<std::string>& terms,
                                      TermFolding folding) {
  TermMatcher m;
  m.folding = folding;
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
      if (!folded[i]) {
        folded[i] = true;
        const auto* p = sqlite3_column_text(stmt, first + i);
        null[i] = p == nullptr;
        if (!null[i]) {
          const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, first + i));
          fold_search_text(m, std::string_view(reinterpret_cast<const char*>(p), n), m.scratch[i]);
        }
      }
      found = !null[i] && contains(m.scratch[i], term);
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace qd
