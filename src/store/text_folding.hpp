#pragma once
// Text folded exactly as the trigram full-text index folds it, by the index's own tokenizer
// (created with the index's default arguments, so the folding is the index's whatever SQLite
// version is linked). Shared by the word index's tokenizer and search's matcher.
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace qd {

// The connection's FTS5 interface; null when full-text search is not compiled in.
fts5_api* find_fts5_api(sqlite3* db);

struct TrigramFolding {
  fts5_tokenizer api{};
  Fts5Tokenizer* tok = nullptr;
  TrigramFolding() = default;
  TrigramFolding(const TrigramFolding&) = delete;
  TrigramFolding& operator=(const TrigramFolding&) = delete;
  ~TrigramFolding() {
    if (tok) api.xDelete(tok);
  }
};

// Creates the trigram tokenizer into `out`; an SQLite result code.
int open_trigram_folding(fts5_api* fts, TrigramFolding& out);

// `text` folded as the index folds it, into `out`. Text of fewer than three code points
// yields nothing beyond ASCII (the tokenizer gives no trigram for it, and it can't contain any
// term the index looks up).
void fold_as_trigram_index(TrigramFolding& f, std::string_view text, std::string& out);

// ASCII letters lowered, every other byte kept.
void ascii_lower_into(std::string_view s, std::string& out);

}  // namespace qd
