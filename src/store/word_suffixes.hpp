#pragma once
// The word index's tokenizer ("qd_word_suffix"): text folded as the trigram index folds it,
// split into words, and every suffix of every word of three or more code points, cut to
// kMaxSuffixChars, as a token. A word-character term is then one prefix query of the word
// index: any text containing it has a word with a suffix that starts with it.
#include <cstddef>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kWordTokenizer = "qd_word_suffix";
// Suffixes are cut to this many code points (a long word would otherwise give tokens as long
// as itself); a longer term is looked up by its first kMaxSuffixChars.
inline constexpr std::size_t kMaxSuffixChars = 16;

// Registers the tokenizer on a connection; every connection that writes messages needs it, as
// the index's triggers tokenize each row.
Result<void> register_word_tokenizer(sqlite3* db);

// Letters and digits of folded text: ASCII letters and digits, and every byte of a code point
// beyond ASCII. Everything else separates words.
inline bool is_word_byte(unsigned char ch) {
  return ch >= 0x80 || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
         (ch >= 'A' && ch <= 'Z');
}

// The maximal runs of word bytes in `text`, in order.
std::vector<std::string_view> word_runs(std::string_view text);

// The first `count` code points of `text` (all of it when shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace qd
