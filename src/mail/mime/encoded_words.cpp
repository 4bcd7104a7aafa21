/*
 * Decodes encoded words in header values. pieces_of cuts a value into literal text and decoded
 * words, asking word_at at each "=?", and words_text joins neighbouring words and converts them to
 * UTF-8. Both public functions walk the same pieces: decode_header_text also cleans the literal
 * text for reading, while normalize_encoded_words leaves it alone and encodes the words again for
 * a parser. Values without "=?" skip the cutting.
 */
#include "mail/mime/encoded_words.hpp"

#include <optional>
#include <vector>

#include "lib/base64_text.hpp"
#include "mail/mime/charset.hpp"

namespace qd {

namespace {

// One stretch of a header value: literal text, or the bytes one encoded word stands for.
struct Piece {
  bool word = false;
  std::string charset;  // lower case, without an RFC 2231 language
  std::string bytes;    // decoded bytes of a word; the raw text otherwise
};

bool is_wsp(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 whose padding may be missing; anything outside the alphabet, or data after the
// padding, makes the word malformed.
std::optional<std::string> decode_b(std::string_view text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;
    // Older bits shift out at the top unharmed, as only the lowest ones are still needed. For "QQ"
    // both values are 16: acc is 16 * 64 + 16 = 1040 with 12 bits, and 1040 >> 4 is 65, "A". The 4
    // bits left over are dropped, which is why missing padding does no harm.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  for (; i < text.size(); ++i) {
    if (text[i] != '=') return std::nullopt;
  }
  return out;
}

std::string decode_q(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;  // a stray "=" is kept, as readers do
    }
  }
  return out;
}

// The encoded word starting at raw[at] ("=?"), with the index just past its "?=".
std::optional<std::pair<Piece, std::size_t>> word_at(std::string_view raw, std::size_t at) {
  const std::size_t cs_begin = at + 2;
  const std::size_t cs_end = raw.find('?', cs_begin);
  if (cs_end == std::string_view::npos || cs_end == cs_begin || cs_end - cs_begin > 64)
    return std::nullopt;
  // The encoding is exactly one character, so the next "?" must stand right after it.
  if (cs_end + 2 >= raw.size() || raw[cs_end + 2] != '?') return std::nullopt;
  const char enc = lower(raw[cs_end + 1]);
  if (enc != 'b' && enc != 'q') return std::nullopt;
  const std::size_t text_begin = cs_end + 3;
  // The search starts past the "?" that opens the text. In "=?utf-8?Q?=41?=" that "?" and the "="
  // of "=41" would otherwise pass for the end of the word.
  const std::size_t text_end = raw.find("?=", text_begin);
  if (text_end == std::string_view::npos) return std::nullopt;
  const std::string_view text = raw.substr(text_begin, text_end - text_begin);
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;

  Piece p;
  p.word = true;
  // Stops at the "*" before a language, so "utf-8*en" and "utf-8" compare equal when words are
  // joined.
  for (std::size_t i = cs_begin; i < cs_end && raw[i] != '*'; ++i) {
    if (is_wsp(raw[i])) return std::nullopt;
    p.charset += lower(raw[i]);
  }
  if (enc == 'b') {
    auto bytes = decode_b(text);
    if (!bytes) return std::nullopt;
    p.bytes = std::move(*bytes);
  } else {
    p.bytes = decode_q(text);
  }
  return std::make_pair(std::move(p), text_end + 2);
}

// The value cut into text and words; white space between two words is dropped.
std::vector<Piece> pieces_of(std::string_view raw) {
  std::vector<Piece> out;
  // Start of the literal text not yet stored; it moves only when a word is accepted.
  std::size_t text_from = 0;
  std::size_t i = 0;
  auto flush_text = [&](std::size_t to) {
    if (to > text_from)
      out.push_back({false, {}, std::string(raw.substr(text_from, to - text_from))});
  };
  while ((i = raw.find("=?", i)) != std::string_view::npos) {
    auto w = word_at(raw, i);
    if (!w) {
      // Not a word after all: the search goes on one character later, and the skipped "=?" stays
      // part of the literal text.
      ++i;
      continue;
    }
    flush_text(i);
    // Looks at the text just flushed: if it is only white space and a word stands before it, it
    // goes. White space before the first word or after the last is kept.
    const bool between_words = !out.empty() && !out.back().word && out.size() >= 2 &&
                               out[out.size() - 2].word &&
                               out.back().bytes.find_first_not_of(" \t\r\n") == std::string::npos;
    if (between_words) out.pop_back();
    out.push_back(std::move(w->first));
    i = text_from = w->second;
  }
  flush_text(raw.size());
  return out;
}

bool valid_utf8(std::string_view s) {
  // Repair changes nothing exactly when no byte is malformed, so equality is the test.
  return utf8_repaired(s) == s;
}

// Literal header text: unfolded, and read as windows-1252 when it is not UTF-8.
std::string literal_text(std::string_view bytes) {
  std::string unfolded;
  unfolded.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      // A line break followed by white space or another break vanishes, and the blank after it
      // stays: "a", CR, LF, " b" reads "a b". A break with neither after it becomes a space, so
      // the words around it do not run together.
      const bool folds = i + 1 < bytes.size() && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t' ||
                                                  bytes[i + 1] == '\r' || bytes[i + 1] == '\n');
      if (!folds) unfolded += ' ';
      continue;
    }
    unfolded += c;
  }
  return valid_utf8(unfolded) ? unfolded : to_utf8_lossy(unfolded, "windows-1252");
}

// Runs of words of one charset, joined as bytes, converted.
std::string words_text(const std::vector<Piece>& ps, std::size_t& i) {
  std::string out;
  // Moves the caller's index past the whole run of words, so both callers go on at the next
  // literal piece.
  while (i < ps.size() && ps[i].word) {
    // Bytes are joined before converting: "=C3" and "=A9" in two UTF-8 words give one "é", where
    // each alone would give U+FFFD. A change of charset starts a new conversion.
    std::string bytes = ps[i].bytes;
    const std::string& cs = ps[i].charset;
    ++i;
    while (i < ps.size() && ps[i].word && ps[i].charset == cs) bytes += ps[i++].bytes;
    out += to_utf8_lossy(bytes, cs);
  }
  return out;
}

}  // namespace

std::string decode_header_text(std::string_view raw) {
  if (raw.find("=?") == std::string_view::npos) return literal_text(raw);
  const auto ps = pieces_of(raw);
  std::string out;
  for (std::size_t i = 0; i < ps.size();) {
    if (ps[i].word) {
      out += words_text(ps, i);
    } else {
      out += literal_text(ps[i++].bytes);
    }
  }
  return out;
}

std::string normalize_encoded_words(std::string_view raw) {
  if (raw.find("=?") == std::string_view::npos) return std::string(raw);
  const auto ps = pieces_of(raw);
  std::string out;
  for (std::size_t i = 0; i < ps.size();) {
    if (ps[i].word) {
      // The decoded text is wrapped again so that its punctuation cannot be taken for structure: a
      // name that reads "Doe, John" would otherwise split at the comma into two addresses.
      // Neighbouring words of different charsets end up in one word here.
      out += "=?UTF-8?B?" + encode_base64(words_text(ps, i)) + "?=";
    } else {
      // Copied without literal_text, so folds and 8-bit bytes reach the parser unchanged.
      out += ps[i++].bytes;
    }
  }
  return out;
}

}  // namespace qd
