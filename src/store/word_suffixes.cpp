/*
 * Gives FTS5 a custom tokenizer through create, delete and tokenize callbacks. Tokenizing folds
 * the whole input first; document text is then split into word runs whose suffixes become tokens,
 * while query text gives one token at most, cut to the same length as the stored ones. The folded
 * text and the table of starts live in the tokenizer object and are overwritten by later calls, so
 * views into them must not be kept. A connection has to register the tokenizer before it uses an
 * index built on it.
 */
#include "store/word_suffixes.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "store/text_folding.hpp"

namespace qd {

namespace {

struct WordSuffixTokenizer {
  TrigramFolding folding;
  std::string folded;
  std::vector<std::size_t> starts;  // kept between calls: a document has hundreds of words
};

bool continuation_byte(char ch) {
  return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

// Every suffix of `run` of three or more code points, cut to kMaxSuffixChars, longest first.
int each_suffix(std::string_view run, std::vector<std::size_t>& starts, void* ctx, int n,
                int (*on_token)(void*, int, const char*, int, int, int)) {
  // Each token reports the range 0 to n, the whole input, so its offsets don't locate a word. A
  // callback result other than SQLITE_OK ends the loop and is handed back.
  int rc = SQLITE_OK;
  const bool ascii = std::all_of(run.begin(), run.end(),
                                 [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
  if (ascii) {
    // One byte a code point: no table of starts needed.
    for (std::size_t k = 0; k + 3 <= run.size() && rc == SQLITE_OK; ++k) {
      // "table" gives "table", "able" and "ble". In a run of 20 letters the suffix at 0 is cut to
      // 16, the one at 10 keeps its 10.
      const std::size_t len = std::min(run.size() - k, kMaxSuffixChars);
      rc = on_token(ctx, 0, run.data() + k, static_cast<int>(len), 0, n);
    }
    return rc;
  }
  starts.clear();
  for (std::size_t i = 0; i < run.size(); ++i)
    if (!continuation_byte(run[i])) starts.push_back(i);
  // Counts code points, not bytes: "éa" has three bytes but gives no token. The loop adds 3 to k
  // because count - 3 would wrap around for short runs.
  const std::size_t count = starts.size();
  for (std::size_t k = 0; k + 3 <= count && rc == SQLITE_OK; ++k) {
    // The cut falls on the start of a code point, so none is split. With 20 code points, k = 3
    // ends at starts[19] and k = 4 at the end of the run.
    const std::size_t end = k + kMaxSuffixChars < count ? starts[k + kMaxSuffixChars] : run.size();
    rc = on_token(ctx, 0, run.data() + starts[k], static_cast<int>(end - starts[k]), 0, n);
  }
  return rc;
}

// The unique_ptr frees the object when the folding can't be opened. On success release() passes
// ownership to FTS5, which gives it back through suffix_delete.
int suffix_create(void* ctx, const char**, int, Fts5Tokenizer** out) {
  auto t = std::make_unique<WordSuffixTokenizer>();
  const int rc = open_trigram_folding(static_cast<fts5_api*>(ctx), t->folding);
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(t.release());
  return SQLITE_OK;
}

void suffix_delete(Fts5Tokenizer* tok) {
  delete reinterpret_cast<WordSuffixTokenizer*>(tok);
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

int suffix_tokenize(Fts5Tokenizer* tok, void* ctx, int flags, const char* text, int n,
                    TokenCallback on_token) {
  auto* t = reinterpret_cast<WordSuffixTokenizer*>(tok);
  if (!text || n <= 0) return SQLITE_OK;
  fold_as_trigram_index(t->folding, std::string_view(text, static_cast<std::size_t>(n)), t->folded);
  const std::string_view folded = t->folded;
  if (flags & FTS5_TOKENIZE_QUERY) {
    // A query token is looked up whole (as a prefix); the planner passes one word.
    const auto q = first_code_points(folded, kMaxSuffixChars);
    // A query beyond ASCII with fewer than three code points folds to nothing and so yields no
    // token.
    if (q.empty()) return SQLITE_OK;
    return on_token(ctx, 0, q.data(), static_cast<int>(q.size()), 0, n);
  }
  std::size_t i = 0;
  while (i < folded.size()) {
    while (i < folded.size() && !is_word_byte(static_cast<unsigned char>(folded[i]))) ++i;
    const std::size_t start = i;
    while (i < folded.size() && is_word_byte(static_cast<unsigned char>(folded[i]))) ++i;
    if (i - start < 3) continue;  // fewer than three bytes: fewer than three code points
    const int rc = each_suffix(folded.substr(start, i - start), t->starts, ctx, n, on_token);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace

// Splits as suffix_tokenize does but keeps runs of one or two bytes too. The views point into the
// caller's text, which must outlive them.
std::vector<std::string_view> word_runs(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    // Separators at the end of the text leave an empty run, which is dropped here.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Cuts only when one code point too many begins, so the last one kept is whole: "añb" with
    // count 2 returns three bytes, "añ".
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

Result<void> register_word_tokenizer(sqlite3* db) {
  fts5_api* api = find_fts5_api(db);
  if (!api) return AppError::db("full-text search is not available");
  fts5_tokenizer t{suffix_create, suffix_delete, suffix_tokenize};
  // The interface pointer is passed a second time as the context that suffix_create receives. FTS5
  // copies the callback struct, so the local t may go out of scope.
  if (api->xCreateTokenizer(api, kWordTokenizer, api, &t, nullptr) != SQLITE_OK)
    return AppError::db(sqlite3_errmsg(db));
  return {};
}

}  // namespace qd
