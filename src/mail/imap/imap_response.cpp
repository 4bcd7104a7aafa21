/*
 * Cuts the server's byte stream into whole responses and parses each into a tree of values. Bytes
 * enter through feed() and wait in a buffer; next() follows lines and literals until one response
 * is complete, offers it to the taker if there is one, and otherwise runs a fresh Parser over it.
 * Two positions in the buffer are shared by these steps: where the current response begins and how
 * far it is known to be complete. A FETCH that fails to parse or has too long a line becomes a
 * refused response, while the same failure in another response is returned as an error.
 */
#include "mail/imap/imap_response.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qd::imap {

namespace {

AppError malformed(std::string_view what) {
  return AppError::imap("malformed server response: " + std::string(what));
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 0x7F can have.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A literal marker at the end of a line: "{123}" or "{123+}"; its size, or none.
std::optional<std::size_t> literal_at_end(std::string_view line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  // Leaves out both braces: for "a {12}" the size is 6 and `open` is 2, so two characters from
  // index 3 give "12".
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::size_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// Has the shape of a parsed FETCH but no data, so a caller has to look at `refused` before it
// reads the items.
Response refused_fetch(std::uint32_t number, std::string why) {
  Response r;
  r.kind = Response::Kind::Untagged;
  r.tag = "*";
  r.number = number;
  r.keyword = "FETCH";
  r.refused = std::move(why);
  return r;
}

// What a skipped line keeps of its end: enough for the largest literal marker.
constexpr std::size_t kTailBytes = 24;

// Recursive descent over one response, with a single position that only moves forward. It views
// the text without owning it, so the text must outlive the parser; the parsed values hold copies.
class Parser {
 public:
  Parser(std::string_view s, const ParserLimits& limits) : s_(s), limits_(limits) {}

  Result<Response> response() {
    Response r;
    if (peek() == '+') {
      r.kind = Response::Kind::Continuation;
      r.tag = "+";
      ++i_;
      if (peek() == ' ') ++i_;
      r.text = std::string(s_.substr(i_));
      return r;
    }
    if (peek() == '*') {
      r.kind = Response::Kind::Untagged;
      r.tag = "*";
      ++i_;
    } else {
      r.kind = Response::Kind::Tagged;
      r.tag = word();
      if (r.tag.empty()) return malformed("missing tag");
    }
    if (!eat(' ')) return malformed("missing space after tag");
    std::string first = word();
    if (first.empty()) return malformed("missing keyword");
    // A number comes before the keyword only in untagged data such as "* 12 FETCH", so the word
    // after it is read as the keyword. 4294967296 does not fit 32 bits and is refused.
    if (r.kind == Response::Kind::Untagged && all_digits(first)) {
      std::uint32_t n = 0;
      auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), n);
      if (ec != std::errc() || p != first.data() + first.size()) return malformed("bad number");
      r.number = n;
      if (!eat(' ')) return malformed("missing space after number");
      first = word();
      if (first.empty()) return malformed("missing keyword");
    }
    r.keyword = upper(first);
    if (r.keyword == "OK" || r.keyword == "NO" || r.keyword == "BAD" || r.keyword == "BYE" ||
        r.keyword == "PREAUTH") {
      // BYE and PREAUTH are accepted only untagged; a tagged response must end its command with
      // OK, NO or BAD.
      if (r.kind == Response::Kind::Tagged && r.keyword != "OK" && r.keyword != "NO" &&
          r.keyword != "BAD") {
        return malformed("tagged " + r.keyword);
      }
      QD_TRY(resp_text(r));
      return r;
    }
    if (r.kind == Response::Kind::Tagged) return malformed("unknown tagged status");
    while (i_ < s_.size()) {
      if (!eat(' ')) return malformed("expected a space between values");
      // Some servers end a data line with a space; tolerate it at the very end.
      if (i_ == s_.size()) break;
      QD_TRY_ASSIGN(Value v, value(0, false));
      r.data.push_back(std::move(v));
    }
    return r;
  }

 private:
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool eat(char c) {
    // peek() gives '\0' both at the end and for a real NUL byte, so the position is tested as
    // well.
    if (peek() != c || i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  static bool all_digits(std::string_view w) {
    if (w.empty()) return false;
    for (char c : w)
      if (c < '0' || c > '9') return false;
    return true;
  }
  // A tag or keyword: printable characters up to a space.
  std::string word() {
    std::size_t b = i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c <= 0x20 || c >= 0x7F || c == '(' || c == ')' || c == '[' || c == '"' || c == '{') break;
      ++i_;
    }
    return std::string(s_.substr(b, i_ - b));
  }

  Result<void> resp_text(Response& r) {
    if (!eat(' ')) {
      // A status with nothing after its keyword, such as "A1 OK", is accepted with empty text.
      if (i_ == s_.size()) return {};
      return malformed("missing space before text");
    }
    if (eat('[')) {
      std::size_t b = i_;
      while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != ']') {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c < 0x20 || c >= 0x7F) return malformed("bad response code");
        ++i_;
      }
      r.code = upper(s_.substr(b, i_ - b));
      if (r.code.empty()) return malformed("empty response code");
      while (eat(' ')) {
        if (peek() == ']') break;
        // Passing true lets a ']' end an atom, so in "[UIDNEXT 5]" the argument is "5" and the
        // bracket is left to close the code.
        QD_TRY_ASSIGN(Value v, value(0, true));
        r.code_args.push_back(std::move(v));
      }
      if (!eat(']')) return malformed("unterminated response code");
      // The result is ignored on purpose: text may follow the ']' directly.
      eat(' ');
    }
    std::string_view rest = s_.substr(i_);
    for (char c : rest)
      if (c == '\0') return malformed("NUL in text");
    r.text = std::string(rest);
    i_ = s_.size();
    return {};
  }

  Result<Value> value(std::size_t depth, bool in_code) {
    // Each nested list adds one to the depth, so this bounds the recursion and with it the stack
    // used. With a limit of 64, depths 0 to 63 are read.
    if (depth >= limits_.max_depth) return malformed("nesting too deep");
    const char c = peek();
    if (i_ >= s_.size()) return malformed("value expected");
    Value v;
    if (c == '(') {
      ++i_;
      v.kind = Value::Kind::List;
      // "()" gives a list without items, which stays distinct from NIL.
      if (eat(')')) return v;
      v.items.reserve(4);  // addresses have four, envelopes and parts more; few have fewer
      for (;;) {
        QD_TRY_ASSIGN(Value item, value(depth + 1, in_code));
        v.items.push_back(std::move(item));
        if (eat(')')) return v;
        // Address and body-part lists put their parenthesised items side by side.
        if (peek() == '(' && v.items.back().is_list()) continue;
        if (!eat(' ')) return malformed("expected a space or ')' in a list");
      }
    }
    if (c == '"') {
      ++i_;
      v.kind = Value::Kind::String;
      for (;;) {
        // The plain run up to the next quote, escape or control character at once.
        std::size_t run = i_;
        while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && s_[run] != '\r' &&
               s_[run] != '\n' && s_[run] != '\0')
          ++run;
        v.text.append(s_.data() + i_, run - i_);
        i_ = run;
        if (i_ >= s_.size()) return malformed("unterminated quoted string");
        char d = s_[i_++];
        if (d == '"') return v;
        if (d == '\r' || d == '\n' || d == '\0') return malformed("control character in string");
        if (d == '\\') {
          if (i_ >= s_.size()) return malformed("unterminated quoted string");
          // Only a backslash or a quote may be escaped; the character itself is then appended
          // below, without its backslash.
          d = s_[i_++];
          if (d != '\\' && d != '"') return malformed("bad escape in quoted string");
        }
        v.text += d;
      }
    }
    if (c == '{') {
      std::size_t close = s_.find('}', i_);
      if (close == std::string_view::npos) return malformed("unterminated literal size");
      std::string_view digits = s_.substr(i_ + 1, close - i_ - 1);
      if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
        return malformed("bad literal size");
      if (n > limits_.max_literal) return malformed("literal too large");
      i_ = close + 1;
      if (!eat('\r') || !eat('\n')) return malformed("literal size not followed by CRLF");
      // The content is taken by count, so quotes, parentheses and line ends in it are plain data.
      // Subtracting from the size, which `i_` never exceeds, avoids the overflow that `i_ + n`
      // could have.
      if (s_.size() - i_ < n) return malformed("truncated literal");
      v.kind = Value::Kind::String;
      v.text = std::string(s_.substr(i_, n));
      i_ += n;
      return v;
    }
    // An atom; a section such as BODY[HEADER.FIELDS (FROM)] belongs to it.
    std::size_t b = i_;
    int brackets = 0;
    while (i_ < s_.size()) {
      const auto d = static_cast<unsigned char>(s_[i_]);
      if (d < 0x20 || d >= 0x7F) {
        if (brackets == 0) break;
        return malformed("control character in atom");
      }
      // Spaces, parentheses and quotes end an atom only outside brackets, which keeps a section
      // name with its field list in one piece.
      if (brackets == 0 && (d == ' ' || d == '(' || d == ')' || d == '"' || d == '{')) break;
      if (d == '[') {
        if (++brackets > 8) return malformed("nesting too deep");
      } else if (d == ']') {
        if (brackets == 0) {
          if (in_code) break;
          return malformed("unexpected ']'");
        }
        --brackets;
      }
      ++i_;
    }
    if (brackets != 0) return malformed("unterminated section");
    // Reached without progress when a delimiter stands where a value should, as with a second
    // space in a row or a stray ')'.
    if (i_ == b) return malformed("value expected");
    v.text = std::string(s_.substr(b, i_ - b));
    // Only the bare word counts, in any case; a quoted "NIL" has already returned as a string.
    v.kind = upper(v.text) == "NIL" ? Value::Kind::Nil : Value::Kind::Atom;
    if (v.kind == Value::Kind::Nil) v.text.clear();
    return v;
  }

  std::string_view s_;
  const ParserLimits& limits_;
  std::size_t i_ = 0;
};

}  // namespace

// The bound of 12 allows ten digits from index 2, enough for any 32-bit number. In "* 12 FETCH ("
// the digits end at index 4 and the seven characters from there must be " FETCH ". With no digits
// from_chars fails, so none is returned.
std::optional<std::uint32_t> fetch_number(std::string_view s) {
  if (!s.starts_with("* ")) return std::nullopt;
  std::size_t i = 2;
  while (i < s.size() && i < 12 && s[i] >= '0' && s[i] <= '9') ++i;
  std::uint32_t n = 0;
  auto [p, ec] = std::from_chars(s.data() + 2, s.data() + i, n);
  if (ec != std::errc() || p != s.data() + i) return std::nullopt;
  if (s.size() < i + 7 || upper(s.substr(i, 7)) != " FETCH ") return std::nullopt;
  return n;
}

// Strings give none even when they hold digits. Nineteen digits always fit 64 bits, and a sign or
// trailing character makes the conversion fail.
std::optional<std::uint64_t> Value::number() const {
  if (kind != Kind::Atom || text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

Result<Response> parse_response(std::string_view text, const ParserLimits& limits) {
  Parser p(text, limits);
  return p.response();
}

void ResponseReader::feed(std::string_view bytes) {
  // Consumed bytes are dropped only once they make up half the buffer, so the remainder is not
  // moved on every read. `scan_` is never behind `start_`: with 60 and 80 in a buffer of 100, they
  // become 0 and 20.
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  buf_.append(bytes);
}

// Must be called only while `skipping_` is set. The unread bytes then begin at the front of
// `buf_`, and progress is kept in `skipping_`, so the skip can stop at any byte and resume after
// the next feed().
Result<std::optional<Response>> ResponseReader::skip() {
  Skipping& k = *skipping_;
  for (;;) {
    if (k.literal_left > 0) {
      const std::size_t n = std::min(k.literal_left, buf_.size());
      buf_.erase(0, n);
      k.literal_left -= n;
      if (k.literal_left > 0) return std::optional<Response>();
      continue;
    }
    const std::size_t nl = buf_.find('\n');
    k.tail.append(buf_, 0, nl == std::string::npos ? buf_.size() : nl);
    // The longest marker literal_at_end() takes is 22 bytes (two braces, 19 digits and a plus), or
    // 23 with the '\r' that is still in the tail.
    if (k.tail.size() > kTailBytes) k.tail.erase(0, k.tail.size() - kTailBytes);
    if (nl == std::string::npos) {
      buf_.clear();
      return std::optional<Response>();
    }
    buf_.erase(0, nl + 1);
    std::string_view line(k.tail);
    // The '\r' is looked for in the tail, since it may have arrived in an earlier read than its
    // '\n'.
    if (line.empty() || line.back() != '\r') return malformed("line not ended by CRLF");
    line.remove_suffix(1);
    if (auto lit = literal_at_end(line)) {
      if (*lit > limits_.max_literal) return malformed("literal too large");
      k.literal_left = *lit;
      k.tail.clear();
      continue;
    }
    // `k` refers into `skipping_`, so the response is built before the reset.
    Response r = refused_fetch(k.number, std::move(k.why));
    skipping_.reset();
    return std::optional<Response>(std::move(r));
  }
}

Result<std::optional<Response>> ResponseReader::next() {
  return next(nullptr);
}

// Each turn of the loop settles one line: it waits for more bytes, steps over a literal, starts a
// skip or completes a response. When it returns none, the positions still describe the unfinished
// response.
Result<std::optional<Response>> ResponseReader::next(const FetchTaker& take) {
  for (;;) {
    if (skipping_) return skip();
    const std::size_t nl = buf_.find('\n', scan_);
    const std::size_t line_end = nl == std::string::npos ? buf_.size() : nl;
    // Tested before a line end is required, so an endless line cannot grow the buffer without
    // bound. The count starts again after each literal.
    if (line_end - scan_ > limits_.max_line) {
      // An oversized FETCH costs its message only: the rest of it is read past, not kept.
      auto number = fetch_number(std::string_view(buf_).substr(start_));
      if (!number) return malformed("line too long");
      skipping_ = Skipping{*number, "malformed server response: line too long", {}, 0};
      // Drops the response's finished lines and literals but keeps the current line, whose end
      // skip() needs to find a literal marker.
      buf_.erase(0, scan_);
      start_ = scan_ = 0;
      continue;
    }
    if (nl == std::string::npos) return std::optional<Response>();
    // The first test keeps `nl - 1` from reaching back before this line, into a literal's last
    // byte or before the buffer.
    if (nl == scan_ || buf_[nl - 1] != '\r') return malformed("line not ended by CRLF");
    std::string_view line(buf_.data() + scan_, nl - 1 - scan_);
    if (auto lit = literal_at_end(line)) {
      if (*lit > limits_.max_literal) return malformed("literal too large");
      // `scan_` stays put, so the next call reads this marker again and repeats the test with more
      // bytes.
      if (buf_.size() - (nl + 1) < *lit) return std::optional<Response>();
      // For "* 1 FETCH (BODY[] {5}" at the buffer's start, the '\n' is at 22 and the scan goes on
      // at 28, past five bytes in which a '\n' would not end a line.
      scan_ = nl + 1 + *lit;
      continue;
    }
    std::string_view whole(buf_.data() + start_, nl - 1 - start_);
    // The view points into `buf_`, so a taker must copy what it wants to keep beyond the call.
    if (take && whole.starts_with("* ") && take(whole)) {
      start_ = scan_ = nl + 1;
      continue;
    }
    auto parsed = parse_response(whole, limits_);
    const auto number = parsed ? std::nullopt : fetch_number(whole);
    // Moves past the response whether or not it parsed, so a refused FETCH is not met again and
    // the next call starts on the following one.
    start_ = scan_ = nl + 1;
    if (number) return std::optional<Response>(refused_fetch(*number, parsed.error().text));
    if (!parsed) return std::move(parsed).error();
    return std::optional<Response>(std::move(*parsed));
  }
}

}  // namespace qd::imap
