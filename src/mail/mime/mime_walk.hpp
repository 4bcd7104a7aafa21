#pragma once
// The one walk over a received message's MIME tree. The rules it fixes:
//
// - Parts are visited depth first, in document order.
// - The text body is the first text/plain leaf not disposed as an attachment, even one with
//   a file name (whose name is kept, so a calendar reader still finds "x.ics" there); the
//   HTML body the first text/html leaf likewise. Both are converted to UTF-8.
// - Every other leaf is an attachment part, and so is every message/rfc822 part, which is not
//   entered: its content is its raw source. Multipart containers are never parts.
// - Charsets become UTF-8; an unknown charset or broken bytes are converted lossily
//   (U+FFFD), never an error.
// - A part without a Content-Type header is recognised from its raw header (GMime assumes
//   text/plain there): it is plain text when it has neither a Content-ID nor a file name,
//   else an attachment part whose type the caller defaults (image/png for an inline object,
//   application/octet-stream for a file).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace qd {

struct MimeLeaf {
  bool has_content_type = false;          // a Content-Type header was present
  std::string type;                       // lower case, "" without a header
  std::string subtype;                    // lower case, may be empty
  std::optional<std::string> content_id;  // the header value as written
  std::optional<std::string> filename;    // Content-Disposition filename, else Content-Type name
  std::optional<std::string> charset;     // the Content-Type charset parameter as written
  std::string content;                    // decoded bytes; raw source for a message part
  bool is_message = false;
  bool disposed_attachment = false;  // Content-Disposition: attachment
};

struct ParsedMessage {
  std::optional<std::string> to_header;  // raw root header values, unfolded by the parser
  std::optional<std::string> cc_header;
  std::optional<std::string> bcc_header;
  std::optional<std::string> text;  // UTF-8
  std::optional<std::string> html;  // UTF-8
  std::vector<MimeLeaf> attachments;
  // The text body's file name ("invite.ics" on a named plain-text part), and how many
  // attachment parts came before it, for walks in part order.
  std::optional<std::string> text_filename;
  std::size_t text_at = 0;
};

// Parses one raw message. Fails only when GMime finds no message in the bytes at all.
Result<ParsedMessage> parse_mime_message(std::string_view raw);

// The leaf's "{type}/{subtype}" (the type alone without subtype); `fallback` without a
// Content-Type header.
std::string leaf_mime_type(const MimeLeaf& leaf, std::string_view fallback);

}  // namespace qd
