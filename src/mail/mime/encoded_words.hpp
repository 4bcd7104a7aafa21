#pragma once
// The one reader of RFC 2047 encoded words in received headers: subjects, display names,
// address lists and attachment names all go through it.
//
// - Each word is decoded on its own (B: Base64, missing padding tolerated; Q: "_" is a
//   space, "=XX" a byte), then adjacent words of one charset are joined as bytes before
//   the conversion, so a character split across two words survives.
// - White space between adjacent encoded words is dropped; text between them is kept.
// - A word is recognised wherever it starts, as widely deployed readers do, also when text
//   touches it; the charset may carry an RFC 2231 language ("utf-8*en").
// - An unknown charset is read as UTF-8 (broken bytes become U+FFFD); a word that does not
//   decode (a bad encoding letter, Base64 outside its alphabet) stays as written.
// - Text outside the words is UTF-8 when it is valid UTF-8, else read as windows-1252, so
//   8-bit headers from old mailers keep their letters.
#include <string>
#include <string_view>

namespace qd {

// Unstructured header text (Subject, a display name) as it reads, in UTF-8.
std::string decode_header_text(std::string_view raw);

// A structured header value (address list, Content-Disposition, Content-Type) whose every
// run of adjacent encoded words is rewritten as one UTF-8 Base64 word holding the decoded
// text, so a parser that reads single words reads the same text as `decode_header_text`.
// Everything else stays byte for byte.
std::string normalize_encoded_words(std::string_view raw);

}  // namespace qd
