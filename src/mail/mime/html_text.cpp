/*
 * Converts between HTML and plain text in a single pass each way. Going to text, the scanner sorts
 * input into character references, comments, tags and ordinary characters, and sends what is
 * visible to a TextSink. The sink alone decides on white space: it holds back blanks until a
 * visible character follows and limits runs of line breaks, so the scanner can report each tag
 * without looking at its neighbours. Going to HTML, characters are escaped one at a time.
 */
#include "mail/mime/html_text.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include "lib/unicode_text.hpp"

namespace qd {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 36> kNamed{{
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"euro", 0x20AC},  {"pound", 0xA3},   {"bull", 0x2022},  {"middot", 0xB7},
    {"laquo", 0xAB},   {"raquo", 0xBB},   {"shy", 0xAD},     {"deg", 0xB0},     {"eacute", 0xE9},
    {"egrave", 0xE8},  {"agrave", 0xE0},  {"aacute", 0xE1},  {"auml", 0xE4},    {"ouml", 0xF6},
    {"uuml", 0xFC},    {"Auml", 0xC4},    {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"szlig", 0xDF},
    {"ccedil", 0xE7},
}};

// Decodes the reference at html[i] == '&'; returns the bytes consumed (0: not a reference).
std::size_t decode_reference(std::string_view html, std::size_t i, std::uint32_t& cp) {
  const std::size_t semi = html.find(';', i + 1);
  // The distance limit keeps a stray "&" from pairing with a semicolon far away in the text. The
  // name or number may have at most 11 characters.
  if (semi == std::string_view::npos || semi - i > 12) return 0;
  const std::string_view body = html.substr(i + 1, semi - i - 1);
  // "&#8364;" builds up 8, 83, 836, 8364, which is U+20AC, and returns 7 for the bytes from "&" to
  // ";". One wrong digit rejects the whole reference.
  if (body.size() >= 2 && body[0] == '#') {
    std::uint32_t v = 0;
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (hex && lower(c) >= 'a' && lower(c) <= 'f')
        d = lower(c) - 'a' + 10;
      else
        return 0;
      v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      if (v > 0x10FFFF) v = 0x110000;  // stays invalid, no overflow
    }
    cp = v;
    return semi - i + 1;
  }
  // The comparison is case-sensitive, as "Auml" and "auml" are different characters.
  for (const auto& [name, value] : kNamed) {
    if (body == name) {
      cp = value;
      return semi - i + 1;
    }
  }
  return 0;
}

bool is_block(std::string_view tag) {
  static constexpr std::array<std::string_view, 22> kBlocks{
      "p",       "div",     "li",     "tr",     "h1",    "h2",         "h3", "h4",
      "h5",      "h6",      "ul",     "ol",     "table", "blockquote", "hr", "pre",
      "section", "article", "header", "footer", "dt",    "dd"};
  for (auto b : kBlocks)
    if (tag == b) return true;
  return false;
}

// Builds the text with white space collapsed. A blank is only remembered in space_ and written
// before the next visible character, so none appears at the start, at a line's end or at the end
// of the text.
class TextSink {
 public:
  void text_char(char c) {
    if (is_space(c)) {
      space_ = !out_.empty() && out_.back() != '\n';
      return;
    }
    if (space_) out_ += ' ';
    space_ = false;
    out_ += c;
  }
  void text(std::string_view s) {
    for (char c : s) text_char(c);
  }
  // Adds one line feed unless max_run of them already end the text. The pending blank is dropped
  // first, and nothing is added while the text is empty, so the output cannot begin with blank
  // lines.
  void line_break(int max_run) {
    space_ = false;
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (out_.empty()) return;
    int run = 0;
    for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n'; ++it) ++run;
    if (run < max_run) out_ += '\n';
  }
  // Moves the text out, so the sink is spent after this call.
  std::string finish() {
    while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
    return std::move(out_);
  }

 private:
  std::string out_;
  bool space_ = false;
};

}  // namespace

std::string html_to_text(std::string_view html) {
  TextSink sink;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '&') {
      std::uint32_t cp = 0;
      if (const std::size_t used = decode_reference(html, i, cp)) {
        std::string enc;
        // A no-break space becomes an ordinary blank and so collapses with its neighbours. The
        // decoded text goes straight to the sink, so "&lt;b&gt;" yields a visible "<b>" and is not
        // read as a tag.
        append_utf8_or_replacement(enc, cp == 0xA0 ? ' ' : cp);
        sink.text(enc);
        i += used;
        continue;
      }
      sink.text_char(c);
      ++i;
      continue;
    }
    if (c != '<') {
      sink.text_char(c);
      ++i;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      // An unclosed comment swallows the rest of the input.
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    std::size_t j = i + 1;
    const bool closing = j < html.size() && html[j] == '/';
    if (closing) ++j;
    std::string tag;
    while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) != 0))
      tag += lower(html[j++]);
    // Declarations such as "<!DOCTYPE" and "<?xml" have no name here but still count as tags and
    // are dropped.
    if (tag.empty() && !(j < html.size() && (html[j] == '!' || html[j] == '?'))) {
      sink.text_char(c);  // a lone "<" in text
      ++i;
      continue;
    }
    // The end of the tag, past quoted attribute values.
    char quote = 0;
    // A ">" inside quotes does not end the tag, as in an attribute title="a>b".
    while (j < html.size()) {
      const char d = html[j];
      if (quote) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '>') {
        break;
      }
      ++j;
    }
    i = j < html.size() ? j + 1 : html.size();
    if (!closing && (tag == "head" || tag == "script" || tag == "style" || tag == "title")) {
      // Skip to the matching closing tag (case-insensitive).
      const std::string close = "</" + tag;
      std::size_t k = i;
      for (; k + close.size() <= html.size(); ++k) {
        bool match = true;
        for (std::size_t m = 0; m < close.size() && match; ++m)
          match = lower(html[k + m]) == close[m];
        if (match) break;
      }
      // No closing tag was found, so everything that remains belongs to the dropped element.
      if (k + close.size() > html.size()) {
        i = html.size();
        continue;
      }
      const std::size_t gt = html.find('>', k);
      i = gt == std::string_view::npos ? html.size() : gt + 1;
      continue;
    }
    if (tag == "br") {
      sink.line_break(8);
    } else if (tag == "p") {
      // The two calls together leave one blank line: after "a" each adds a line feed, after "a"
      // and a line feed only the second does. A following "</p>" or "<p>" then finds two and adds
      // none.
      sink.line_break(1);
      sink.line_break(2);
    } else if (is_block(tag)) {
      sink.line_break(1);
    } else if (tag == "td" || tag == "th") {
      // Separates neighbouring cells, so cells a and b read "a b"; the sink drops the blank if a
      // line break comes next.
      if (closing) sink.text_char(' ');
    }
  }
  return sink.finish();
}

std::string text_to_html(std::string_view text) {
  std::string out = "<html><body>";
  // The fixed tags take 26 characters, 12 in front and 14 behind; the eighth on top is room for
  // escapes.
  out.reserve(text.size() + text.size() / 8 + 26);
  for (char c : text) {
    switch (c) {
      case '\n':
        out += "<br/>";
        break;
      case '\r':
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  out += "</body></html>";
  return out;
}

}  // namespace qd
