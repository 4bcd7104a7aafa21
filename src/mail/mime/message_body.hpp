#pragma once
// What a received message shows: its bodies, recipients and attachments, derived from the
// MIME walk.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "mail/mime/mime_walk.hpp"

namespace qd {

struct MessageBody {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::string to_addrs;
  std::string cc;
  std::string bcc;
  bool has_attach = false;
};

struct FetchedAttachment {
  std::string filename;
  std::string mime;
  std::uint64_t size = 0;
  std::string data_b64;
};

// Inline images are written into the HTML up to these sizes; a larger image keeps its cid:
// reference and is listed as an attachment instead.
inline constexpr std::size_t kMaxInlineImageBytes = 10u << 20;
inline constexpr std::size_t kMaxInlineMessageBytes = 25u << 20;

// Text, HTML (cid: references to inlined parts replaced by data URLs), To, Cc and the
// attachment flag of a parsed message.
MessageBody message_body_of(const ParsedMessage& m);

// The attachments the user sees, in part order, numbered as the walk lists them.
std::vector<FetchedAttachment> attachments_of(const ParsedMessage& m);

// The Content-ID trimmed and stripped of "<" and ">" at both ends ("" when none).
std::string bare_content_id(const MimeLeaf& leaf);

// "{type}/{subtype}" when both are RFC 2045 tokens, else "application/octet-stream".
std::string data_url_type(std::string_view mime);

}  // namespace qd

QD_RECORD(qd::FetchedAttachment, "FetchedAttachment",
          {field("filename", &FetchedAttachment::filename), field("mime", &FetchedAttachment::mime),
           field("size", &FetchedAttachment::size),
           field("data_b64", &FetchedAttachment::data_b64)})
