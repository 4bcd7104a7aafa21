/*
 * Folds text by running the FTS5 trigram tokenizer over it and joining its tokens back into one
 * string. A caller fetches the connection's FTS5 interface, opens a TrigramFolding from it once
 * and then folds as many texts as it likes through that object. Pure ASCII text takes a shortcut
 * that leaves the tokenizer alone.
 */
#include "store/text_folding.hpp"

namespace qd {

namespace {

bool ascii_only(std::string_view s) {
  for (unsigned char ch : s)
    if (ch >= 0x80) return false;
  return true;
}

// Rebuilds the folded text from the tokenizer's overlapping trigrams: the first whole, then
// the last code point of each following one.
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
  // Steps back over UTF-8 continuation bytes to the lead byte of the last code point. The trigrams
  // "äbc" and "bcd" thus add "äbc" and then "d", giving "äbcd".
  int start = n - 1;
  while (start > 0 && (static_cast<unsigned char>(token[start]) & 0xC0) == 0x80) --start;
  r->out->append(token + start, static_cast<std::size_t>(n - start));
  return SQLITE_OK;
}

}  // namespace

fts5_api* find_fts5_api(sqlite3* db) {
  fts5_api* fts = nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) != SQLITE_OK) return nullptr;
  // fts5() writes the interface's address through this pointer during the step, so fts is filled
  // only after sqlite3_step; if the step fails it stays null, which is the failure value returned.
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&fts), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  return fts;
}

int open_trigram_folding(fts5_api* fts, TrigramFolding& out) {
  if (!fts) return SQLITE_ERROR;
  void* ud = nullptr;
  int rc = fts->xFindTokenizer(fts, "trigram", &ud, &out.api);
  if (rc == SQLITE_OK) rc = out.api.xCreate(ud, nullptr, 0, &out.tok);
  // The destructor calls xDelete on any non-null tok, so a failed open must leave it null.
  if (rc != SQLITE_OK) out.tok = nullptr;
  return rc;
}

void ascii_lower_into(std::string_view s, std::string& out) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    out[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch;
  }
}

void fold_as_trigram_index(TrigramFolding& f, std::string_view text, std::string& out) {
  out.clear();
  // The tokenizer folds ASCII exactly as this does; only other text needs its tables.
  if (ascii_only(text)) {
    ascii_lower_into(text, out);
    return;
  }
  Rebuild r{&out};
  f.api.xTokenize(f.tok, &r, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                  on_trigram);
}

}  // namespace qd
