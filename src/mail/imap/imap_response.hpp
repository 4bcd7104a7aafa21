#pragma once
// IMAP server responses: the framing of a byte stream into whole responses (literals split
// anywhere across reads) and the strict parse of one response into values.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace qd::imap {

// One value of a response: an atom (numbers and flags included), a string (quoted or
// literal, its bytes unescaped), NIL, or a parenthesised list.
struct Value {
  enum class Kind { Atom, String, Nil, List };
  Kind kind = Kind::Nil;
  std::string text;
  std::vector<Value> items;

  bool is_list() const { return kind == Kind::List; }
  bool is_nil() const { return kind == Kind::Nil; }
  bool is_string_like() const { return kind == Kind::Atom || kind == Kind::String; }
  // The text of a string or atom; empty for NIL.
  const std::string& str() const { return text; }
  std::optional<std::uint64_t> number() const;
};

struct Response {
  enum class Kind { Tagged, Untagged, Continuation };
  Kind kind = Kind::Untagged;
  std::string tag;                      // the command's tag; "*" or "+" otherwise
  std::optional<std::uint32_t> number;  // "* 3 EXISTS", "* 5 FETCH (...)"
  std::string keyword;                  // upper-cased: OK, NO, BAD, BYE, LIST, FETCH, ...
  std::string code;                     // response code, upper-cased: UIDVALIDITY, ...
  std::vector<Value> code_args;
  std::string text;         // human-readable text of a status response
  std::vector<Value> data;  // the values of a data response
  // Set on an untagged FETCH the parser refused (too deep, a line too long, bad grammar):
  // why. Its data is left out; the stream goes on after it, so one hostile message costs
  // that message only.
  std::string refused;
};

struct ParserLimits {
  std::size_t max_line = 1 << 20;       // one line between literals
  std::size_t max_literal = 64u << 20;  // one literal: a whole message fits
  std::size_t max_depth = 64;           // nested parentheses
};

// Parses one whole response (literals inline, without the final CRLF).
Result<Response> parse_response(std::string_view text, const ParserLimits& limits);

// The message number of a response that starts "* {n} FETCH ", or none.
std::optional<std::uint32_t> fetch_number(std::string_view s);

// Cuts the byte stream into whole responses.
class ResponseReader {
 public:
  explicit ResponseReader(ParserLimits limits = {}) : limits_(limits) {}
  void feed(std::string_view bytes);
  // The next whole response, none when more bytes are needed, or an error when the
  // stream broke a limit or the grammar (the connection must then be dropped). An untagged
  // FETCH the parser refuses comes back with `refused` set instead; one whose line is too
  // long is skipped as it arrives, never held whole.
  Result<std::optional<Response>> next();
  // Sees each whole untagged FETCH ("* n FETCH ...", literals inline, without the final CRLF)
  // before it is parsed; when it returns true the response is taken and not parsed.
  using FetchTaker = std::function<bool(std::string_view whole)>;
  Result<std::optional<Response>> next(const FetchTaker& take);
  const ParserLimits& limits() const { return limits_; }
  // The longest line taken from now on (a folder's whole UID listing is one line).
  void set_max_line(std::size_t n) { limits_.max_line = n; }

 private:
  Result<std::optional<Response>> skip();

  ParserLimits limits_;
  std::string buf_;
  std::size_t start_ = 0;  // where the current response begins in buf_
  std::size_t scan_ = 0;   // how far its lines and literals are known complete
  // A refused FETCH being skipped: its number, why, the last bytes of its current line (a
  // literal's size stands at a line's end) and what is left of a literal inside it.
  struct Skipping {
    std::uint32_t number = 0;
    std::string why;
    std::string tail;
    std::size_t literal_left = 0;
  };
  std::optional<Skipping> skipping_;
};

}  // namespace qd::imap
