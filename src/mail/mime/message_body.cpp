#include "mail/mime/message_body.hpp"

#include <glib.h>

#include <cstring>

#include "lib/base64_text.hpp"
#include "lib/text_trim.hpp"
#include "mail/mime/address_list.hpp"
#include "mail/mime/attachment_filename.hpp"
#include "mail/mime/charset.hpp"
#include "mail/mime/html_text.hpp"
#include "mail/mime/mime_token.hpp"

namespace qd {

namespace {

// Characters that can continue a Content-ID in a reference: "cid:a" followed by one of these
// is a longer id, not a reference to "a".
bool continues_id(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&*+-/=?^_`{|}~.@", c) != nullptr && c != '\0';
}

// Replaces every whole "cid:{id}" in html.
void replace_references(std::string& html, const std::string& id, const std::string& url) {
  const std::string needle = "cid:" + id;
  std::string out;
  std::size_t from = 0;
  bool changed = false;
  for (;;) {
    const std::size_t at = html.find(needle, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + needle.size();
    if (end < html.size() && continues_id(html[end])) {
      out.append(html, from, end - from);
    } else {
      out.append(html, from, at - from);
      out += url;
      changed = true;
    }
    from = end;
  }
  if (!changed) return;
  out.append(html, from, std::string::npos);
  html = std::move(out);
}

enum class InlineFate { NotInline, Inlined, TooLarge };

// Which parts are written into the HTML: those with a usable Content-ID and content, in
// order, while they fit the per-image and per-message bounds.
std::vector<InlineFate> inline_plan(const ParsedMessage& m) {
  std::vector<InlineFate> fate(m.attachments.size(), InlineFate::NotInline);
  std::size_t total = 0;
  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    const MimeLeaf& leaf = m.attachments[i];
    if (!leaf.content_id || leaf.content.empty() || bare_content_id(leaf).empty()) continue;
    const std::size_t n = leaf.content.size();
    if (n <= kMaxInlineImageBytes && total + n <= kMaxInlineMessageBytes) {
      fate[i] = InlineFate::Inlined;
      total += n;
    } else {
      fate[i] = InlineFate::TooLarge;
    }
  }
  return fate;
}

// A part the user sees as an attachment: not an empty one, nor an inline image the body shows
// by its Content-ID; an oversized inline image stays listed, since the body does not show it.
bool listed(const MimeLeaf& leaf, InlineFate fate) {
  if (leaf.content.empty()) return false;
  if (leaf.content_id && !leaf.filename && fate != InlineFate::TooLarge) return false;
  // An invitation's unnamed calendar part is the invitation itself, not a file the user sent.
  if (leaf.type == "text" && leaf.subtype == "calendar" && !leaf.filename &&
      !leaf.disposed_attachment)
    return false;
  return true;
}

// The status parts of a delivery report (RFC 3464, and RFC 6533's UTF-8 form), joined by a
// blank line. They name the recipients and how delivery to each ended, which the human part
// often leaves out or words in its own language.
std::optional<std::string> delivery_status_text(const ParsedMessage& m) {
  std::optional<std::string> out;
  for (const MimeLeaf& leaf : m.attachments) {
    if (leaf.type != "message" ||
        (leaf.subtype != "delivery-status" && leaf.subtype != "global-delivery-status"))
      continue;
    const std::string text =
        trim_unicode_white_space(to_utf8_lossy(leaf.content, leaf.charset.value_or("utf-8")));
    if (text.empty()) continue;
    out = out ? *out + "\n\n" + text : text;
  }
  return out;
}

}  // namespace

std::string bare_content_id(const MimeLeaf& leaf) {
  if (!leaf.content_id) return "";
  std::string id = trim_unicode_white_space(*leaf.content_id);
  std::size_t a = 0, b = id.size();
  while (a < b && (id[a] == '<' || id[a] == '>')) ++a;
  while (b > a && (id[b - 1] == '<' || id[b - 1] == '>')) --b;
  return id.substr(a, b - a);
}

std::string data_url_type(std::string_view mime) {
  const std::size_t slash = mime.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= mime.size())
    return "application/octet-stream";
  for (std::size_t i = 0; i < mime.size(); ++i)
    if (i != slash && !is_mime_token_char(mime[i])) return "application/octet-stream";
  return std::string(mime);
}

MessageBody message_body_of(const ParsedMessage& m) {
  MessageBody b;
  b.to_addrs = format_address_list(m.to_header);
  b.cc = format_address_list(m.cc_header);
  b.bcc = format_address_list(m.bcc_header);
  const auto plan = inline_plan(m);
  // An invitation's calendar part is not listed, yet it raises the flag: the reading pane and
  // the invitation scan look for invitations only among messages that carry one.
  for (std::size_t i = 0; i < m.attachments.size() && !b.has_attach; ++i)
    b.has_attach = listed(m.attachments[i], plan[i]) ||
                   (m.attachments[i].type == "text" && m.attachments[i].subtype == "calendar");
  if (m.text_filename && m.text_filename->size() >= 4 &&
      g_ascii_strcasecmp(m.text_filename->c_str() + m.text_filename->size() - 4, ".ics") == 0)
    b.has_attach = true;

  b.text = m.text;
  b.html = m.html;
  if (!b.text && b.html) b.text = html_to_text(*b.html);
  // A report's status part is read with its human part: by the user, and by the bounce check.
  if (auto status = delivery_status_text(m))
    b.text = b.text ? trim_unicode_white_space(*b.text) + "\n\n" + *status : *status;
  if (!b.html && b.text) b.html = text_to_html(*b.text);

  if (m.html && b.html->find("cid:") != std::string::npos) {
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
      if (plan[i] != InlineFate::Inlined) continue;
      const MimeLeaf& leaf = m.attachments[i];
      const std::string url = "data:" + data_url_type(leaf_mime_type(leaf, "image/png")) +
                              ";base64," + encode_base64(leaf.content);
      replace_references(*b.html, bare_content_id(leaf), url);
    }
  }
  return b;
}

std::vector<FetchedAttachment> attachments_of(const ParsedMessage& m) {
  const auto plan = inline_plan(m);
  std::vector<FetchedAttachment> out;
  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    const MimeLeaf& leaf = m.attachments[i];
    if (!listed(leaf, plan[i])) continue;
    FetchedAttachment a;
    a.filename = leaf.filename ? sanitize_attachment_filename(*leaf.filename)
                               : "attachment-" + std::to_string(i + 1);
    a.mime = leaf_mime_type(leaf, leaf.is_message ? "message/rfc822" : "application/octet-stream");
    a.size = leaf.content.size();
    a.data_b64 = encode_base64(leaf.content);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace qd
