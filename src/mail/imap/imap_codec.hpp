#pragma once
// The one way user text reaches the IMAP wire: mailbox names in modified UTF-7, every
// string as an atom, a quoted string or a literal, and CR, LF and NUL refused before
// anything is sent.
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace qd::imap {

// UTF-8 mailbox name to its modified UTF-7 form (RFC 3501 5.1.3); invalid UTF-8 is an error.
Result<std::string> mutf7_encode(std::string_view utf8);
// Modified UTF-7 from the server back to UTF-8; malformed input is an error.
Result<std::string> mutf7_decode(std::string_view mutf7);

// How a string goes on the wire.
enum class StringForm { Atom, Quoted, Literal };
StringForm string_form(std::string_view s);

// Refuses CR, LF and NUL in user text; `what` names the field in the error
// ("search text", "folder name", ...). The text itself never enters the error.
Result<void> check_user_text(std::string_view s, std::string_view what);

// Builds one command's wire text. A literal without LITERAL+ ends a segment: the sender
// waits for the server's continuation before sending the next one.
class CommandBuilder {
 public:
  explicit CommandBuilder(bool literal_plus) : literal_plus_(literal_plus) {}
  CommandBuilder& raw(std::string_view s);  // protocol text of our own (keywords, numbers)
  // A string in the form it needs; `what` names it in the refusal of CR, LF or NUL.
  Result<void> string(std::string_view s, std::string_view what);
  // A string that must go as a literal (8-bit search text).
  Result<void> literal(std::string_view s, std::string_view what);
  // A mailbox name: modified UTF-7, then a string.
  Result<void> mailbox(std::string_view utf8_name);
  // The finished segments; the last one ends with CRLF.
  std::vector<std::string> finish() &&;

 private:
  bool literal_plus_;
  std::vector<std::string> segments_{std::string()};
};

}  // namespace qd::imap
