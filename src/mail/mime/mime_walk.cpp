/*
 * Parses raw mail with GMime and flattens its tree into one text body, one HTML body and a list of
 * attachment leaves. The walk builds a leaf from each part's headers, adds the content, and then
 * decides where the leaf goes. Headers are read either as GMime decodes them or in raw form: the
 * raw form lets file names go through the project's own encoded-word reader and shows a malformed
 * Content-Type as it was sent. The parts belong to the GMime message, so everything kept is copied
 * into strings before that message is released.
 */
#include "mail/mime/mime_walk.hpp"

#include <gmime/gmime.h>

#include <utility>

#include "lib/ascii_text.hpp"
#include "mail/mime/charset.hpp"
#include "mail/mime/encoded_words.hpp"
#include "mail/mime/gmime_handle.hpp"
#include "mail/mime/mime_token.hpp"

namespace qd {

namespace {

// Gives nothing only when the header is missing; a header without a value gives "", so the two
// cases stay apart.
std::optional<std::string> header_value(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  if (!list) return std::nullopt;
  GMimeHeader* h = g_mime_header_list_get_header(list, name);
  if (!h) return std::nullopt;
  const char* v = g_mime_header_get_value(h);
  return std::string(v ? v : "");
}

std::optional<std::string> raw_header_value(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  if (!list) return std::nullopt;
  GMimeHeader* h = g_mime_header_list_get_header(list, name);
  if (!h) return std::nullopt;
  const char* v = g_mime_header_get_raw_value(h);
  // A header that holds no raw text falls back to its decoded value.
  if (!v) v = g_mime_header_get_value(h);
  return std::string(v ? v : "");
}

bool has_header(GMimeObject* obj, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(obj);
  return list && g_mime_header_list_contains(list, name);
}

std::string stream_bytes(GMimeStream* mem) {
  // The byte array belongs to the stream, so it is copied out; the explicit length keeps NUL bytes
  // in binary content.
  GByteArray* ba = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  return std::string(reinterpret_cast<const char*>(ba->data), ba->len);
}

std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* w = g_mime_part_get_content(part);
  if (!w) return {};
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  // Writing the wrapper to the stream undoes the transfer encoding: base64 "SGk=" arrives as "Hi".
  g_mime_data_wrapper_write_to_stream(w, mem.get());
  return stream_bytes(mem.get());
}

std::string message_source(GMimeMessagePart* mp) {
  GMimeMessage* inner = g_mime_message_part_get_message(mp);
  if (!inner) return {};
  GPtr<GMimeStream> mem(g_mime_stream_mem_new());
  // Written from the inner message, so the text begins with its own headers and leaves out those
  // of the part around it.
  g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, mem.get());
  return stream_bytes(mem.get());
}

bool disposed_as_attachment(GMimeObject* obj) {
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(obj);
  return d && g_mime_content_disposition_is_attachment(d);
}

// Skips white space and (unnested) comments.
std::size_t skip_cfws(std::string_view v, std::size_t i) {
  while (i < v.size()) {
    if (v[i] == ' ' || v[i] == '\t' || v[i] == '\r' || v[i] == '\n') {
      ++i;
    } else if (v[i] == '(') {
      const std::size_t close = v.find(')', i);
      // An unclosed "(" swallows the rest of the value, and the callers then see its end.
      i = close == std::string_view::npos ? v.size() : close + 1;
    } else {
      break;
    }
  }
  return i;
}

// "type/subtype" as RFC 2045 writes them; what follows is the parameters' business.
bool content_type_valid(std::string_view v) {
  // "text / (x) plain; charset=utf-8" passes; "text" fails for want of a slash and "text/" for
  // want of a subtype.
  std::size_t i = skip_cfws(v, 0);
  const std::size_t type_at = i;
  while (i < v.size() && is_mime_token_char(v[i])) ++i;
  if (i == type_at) return false;
  i = skip_cfws(v, i);
  if (i >= v.size() || v[i] != '/') return false;
  i = skip_cfws(v, i + 1);
  // One token character is enough to show that a subtype begins here.
  return i < v.size() && is_mime_token_char(v[i]);
}

// The Content-Disposition's filename, else the Content-Type's name, the encoded words in
// them read by our own decoder.
std::optional<std::string> filename_of(GMimeObject* obj) {
  if (auto cd = raw_header_value(obj, "Content-Disposition")) {
    GPtr<GMimeContentDisposition> d(
        g_mime_content_disposition_parse(nullptr, normalize_encoded_words(*cd).c_str()));
    const char* fn = d ? g_mime_content_disposition_get_parameter(d.get(), "filename") : nullptr;
    // The pointer belongs to the parsed header, hence the copy. A disposition without a filename
    // falls through to the Content-Type, while an empty filename counts as found.
    if (fn) return std::string(fn);
  }
  if (auto ct = raw_header_value(obj, "Content-Type")) {
    GPtr<GMimeContentType> t(
        g_mime_content_type_parse(nullptr, normalize_encoded_words(*ct).c_str()));
    const char* fn = t ? g_mime_content_type_get_parameter(t.get(), "name") : nullptr;
    if (fn) return std::string(fn);
  }
  return std::nullopt;
}

// Fills only the fields that come from headers; content, is_message and disposed_attachment keep
// their defaults until the walk sets them. Without a Content-Type the type and subtype stay empty,
// yet the Content-Disposition may still give a file name.
MimeLeaf leaf_of(GMimeObject* obj) {
  MimeLeaf leaf;
  leaf.has_content_type = has_header(obj, "Content-Type");
  if (leaf.has_content_type) {
    // RFC 2045 5.2: a syntactically invalid Content-Type reads as text/plain; us-ascii
    // (GMime would make it application/octet-stream, which shows nothing).
    if (!content_type_valid(raw_header_value(obj, "Content-Type").value_or(""))) {
      leaf.type = "text";
      leaf.subtype = "plain";
      leaf.charset = "us-ascii";
    } else {
      GMimeContentType* ct = g_mime_object_get_content_type(obj);
      const char* type = g_mime_content_type_get_media_type(ct);
      const char* subtype = g_mime_content_type_get_media_subtype(ct);
      leaf.type = ascii_lowered(type ? type : "");
      leaf.subtype = ascii_lowered(subtype ? subtype : "");
      if (const char* cs = g_mime_content_type_get_parameter(ct, "charset")) leaf.charset = cs;
    }
  }
  leaf.content_id = header_value(obj, "Content-ID");
  leaf.filename = filename_of(obj);
  return leaf;
}

std::string text_of(const MimeLeaf& leaf) {
  // A leaf without a charset passes "", which leaves the choice to to_utf8_lossy.
  return to_utf8_lossy(leaf.content, leaf.charset.value_or(""));
}

}  // namespace

std::string leaf_mime_type(const MimeLeaf& leaf, std::string_view fallback) {
  if (!leaf.has_content_type) return std::string(fallback);
  if (leaf.subtype.empty()) return leaf.type;
  return leaf.type + "/" + leaf.subtype;
}

Result<ParsedMessage> parse_mime_message(std::string_view raw) {
  ensure_gmime();
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return AppError::imap("failed to parse message: no MIME message found");

  ParsedMessage out;
  out.to_header = raw_header_value(GMIME_OBJECT(message.get()), "To");
  out.cc_header = raw_header_value(GMIME_OBJECT(message.get()), "Cc");
  // Only the copy filed in Sent carries one: the bytes sent never do.
  out.bcc_header = raw_header_value(GMIME_OBJECT(message.get()), "Bcc");

  GMimeObject* root = g_mime_message_get_mime_part(message.get());
  // An explicit stack keeps a hostile nesting depth off the call stack.
  std::vector<GMimeObject*> todo;
  // A message without a body part still succeeds, with its address headers and nothing else.
  if (root) todo.push_back(root);
  while (!todo.empty()) {
    GMimeObject* obj = todo.back();
    todo.pop_back();
    if (GMIME_IS_MULTIPART(obj)) {
      GMimeMultipart* mp = GMIME_MULTIPART(obj);
      // Pushed last to first because the stack is popped from the back: children A, B, C go in as
      // C, B, A and come out as A, B, C, and whatever is nested in A is finished before B.
      for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
        todo.push_back(g_mime_multipart_get_part(mp, i));
      continue;
    }
    MimeLeaf leaf = leaf_of(obj);
    // Handled before the body rules and never descended into, so the text of a forwarded mail
    // cannot become this message's body.
    if (GMIME_IS_MESSAGE_PART(obj)) {
      leaf.is_message = true;
      leaf.content = message_source(GMIME_MESSAGE_PART(obj));
      out.attachments.push_back(std::move(leaf));
      continue;
    }
    if (!GMIME_IS_PART(obj)) continue;
    leaf.content = decoded_content(GMIME_PART(obj));
    leaf.disposed_attachment = disposed_as_attachment(obj);
    // Without a Content-Type a part is plain text (RFC 2045) unless it names itself as a
    // file or an inline object; then the callers' defaults apply.
    const bool untyped_text = !leaf.has_content_type && !leaf.content_id && !leaf.filename;
    const bool body_candidate = (untyped_text || (leaf.type == "text" && leaf.has_content_type)) &&
                                !leaf.disposed_attachment;
    // The first match wins: a second plain-text leaf finds out.text set and ends in the last
    // branch as an attachment, with its decoded bytes unconverted.
    if (body_candidate && (untyped_text || leaf.subtype == "plain") && !out.text) {
      out.text = text_of(leaf);
      out.text_filename = std::move(leaf.filename);
      // For an image, then the text, then a PDF, text_at is 1: one attachment had been stored when
      // the text was met.
      out.text_at = out.attachments.size();
    } else if (body_candidate && leaf.subtype == "html" && !out.html) {
      out.html = text_of(leaf);
    } else {
      out.attachments.push_back(std::move(leaf));
    }
  }
  return out;
}

}  // namespace qd
