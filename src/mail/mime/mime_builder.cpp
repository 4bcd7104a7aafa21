/*
 * Assembles an outgoing message as one string: first the header lines, then a body nested only as
 * deeply as its content needs. Plain text stands alone; HTML adds an alternative part, images
 * embedded in the HTML wrap that in a related part, and attachments wrap everything in a mixed
 * part. Each layer is finished as a string before the next one encloses it. Caller-supplied header
 * values pass through one_line before any encoding, and line ends are made CR LF before the parts
 * are built. A Bcc line is not part of the build; it can be inserted into the result afterwards.
 */
#include "mail/mime/mime_builder.hpp"

#include <cstdio>
#include <ctime>

#include "lib/text_trim.hpp"
#include "lib/uuid.hpp"
#include "mail/mime/header_encoding.hpp"
#include "mail/mime/mime_token.hpp"

namespace qd {

namespace {

constexpr std::string_view kCrlf = "\r\n";

// Random bytes come from the environment's source when it has one, so a caller can make
// identifiers and boundaries predictable.
std::string uuid_hex(const MimeBuildEnv& env, bool hyphens) {
  return uuid_v4_text(env.random16 ? env.random16() : random_16(), hyphens);
}

// Header values never end their line: CR and LF become blanks, NUL goes.
std::string one_line(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  std::erase(out, '\0');
  return out;
}

// Expects line feeds alone as line ends: a CR in the input is copied as it is.
std::string lf_to_crlf(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 32);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Takes what lies between the first "@" and a second one, if present: "a@b@c" gives "b". Without
// an "@" the fallback domain is used.
std::string message_id_domain(std::string_view email) {
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos) return kFallbackMessageIdDomain;
  const std::string_view rest = email.substr(at + 1);
  return std::string(rest.substr(0, rest.find('@')));
}

// A text/* part header and body: 8bit, or quoted-printable when a line passes 998 octets.
std::string text_part(std::string_view subtype, std::string_view crlf_text) {
  // The result has no line end of its own after the body; callers that put it in a multipart add
  // one.
  const bool qp = has_overlong_line(crlf_text);
  std::string out = "Content-Type: text/";
  out += subtype;
  out += "; charset=utf-8\r\nContent-Transfer-Encoding: ";
  out += qp ? "quoted-printable" : "8bit";
  out += "\r\n\r\n";
  out += qp ? encode_quoted_printable(crlf_text) : std::string(crlf_text);
  return out;
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

struct InlineImage {
  std::string cid;
  std::string mime;
  std::string data;
};

// Replaces each "data:image/{token};base64,{data}" by "cid:img{n}@durideda". A "data:image/"
// not followed by a token and ";base64," is copied and the scan goes on after it.
std::string take_inline_images(std::string_view html, std::vector<InlineImage>& images) {
  static constexpr std::string_view kStart = "data:image/";
  static constexpr std::string_view kB64 = ";base64,";
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = html.find(kStart, pos);
    if (at == std::string_view::npos) {
      out.append(html.substr(pos));
      return out;
    }
    out.append(html.substr(pos, at - pos));
    std::size_t t = at + kStart.size();
    while (t < html.size() && is_mime_token_char(html[t])) ++t;
    if (t == at + kStart.size() || html.substr(t, kB64.size()) != kB64) {
      // Copies the start marker together with the token characters passed over, so the next search
      // begins beyond them and the loop always advances.
      out.append(html.substr(at, t - at));
      pos = t;
      continue;
    }
    const std::size_t data_start = t + kB64.size();
    // The data runs up to the first character outside the base64 alphabet, usually the quote that
    // closes the attribute. It is not decoded or checked here.
    std::size_t d = data_start;
    while (d < html.size() && is_base64_char(html[d])) ++d;
    InlineImage img;
    // The number is the count before this image is added, so the first is img0. An image that
    // occurs twice becomes two parts with different ids.
    img.cid = "img" + std::to_string(images.size()) + "@durideda";
    // Skips the five characters of "data:". For "data:image/png", t is at + 14, which leaves the
    // nine characters of "image/png".
    img.mime = std::string(html.substr(at + 5, t - at - 5));
    img.data = std::string(html.substr(data_start, d - data_start));
    out += "cid:" + img.cid;
    images.push_back(std::move(img));
    pos = d;
  }
}

}  // namespace

std::string uuid_v4(const MimeBuildEnv& env) {
  return uuid_hex(env, true);
}

// The equals signs oblige callers to quote the boundary in Content-Type. They also keep it out of
// quoted-printable text, where "==" cannot occur.
std::string mime_boundary(std::string_view tag, const MimeBuildEnv& env) {
  return "==durideda-" + std::string(tag) + "-" + uuid_hex(env, false) + "==";
}

std::string multipart_body(std::string_view boundary, const std::vector<std::string>& parts) {
  std::size_t size = 0;
  // The 8 covers the two dashes and up to two line ends, six octets in all.
  for (const auto& p : parts) size += p.size() + boundary.size() + 8;
  std::string out;
  out.reserve(size + boundary.size() + 8);
  for (const auto& p : parts) {
    out += "--";
    out += boundary;
    out += kCrlf;
    out += p;
    // The line end before a delimiter belongs to the delimiter, not to the part. It is added only
    // when missing, so a part whose own final line end must survive has to arrive with an extra
    // one.
    if (!p.ends_with(kCrlf)) out += kCrlf;
  }
  out += "--";
  out += boundary;
  out += "--\r\n";
  return out;
}

// Expects text without line breaks, since it counts characters only. 100 characters give a line of
// 76 and one of 24, with no line end after the last.
std::string wrap_base64_76(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 38 + 2);
  for (std::size_t i = 0; i < text.size(); i += 76) {
    if (i > 0) out += kCrlf;
    out.append(text.substr(i, 76));
  }
  return out;
}

// Always in UTC, hence the fixed "+0000"; time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000". The
// names come from tables rather than strftime, so the locale cannot change them. Both tables
// follow the zero-based tm_wday (Sunday first) and tm_mon.
Result<std::string> rfc5322_date(std::int64_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // gmtime_r returns null when the year does not fit into tm_year.
  if (!gmtime_r(&tt, &tm)) return AppError::other("date format: the time cannot be represented");
  const long year = static_cast<long>(tm.tm_year) + 1900;
  if (year < 1900)
    return AppError::other("date format: year " + std::to_string(year) + " is before 1900");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04ld %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], year, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf);
}

std::string with_bcc_line(const std::string& built, std::string_view bcc) {
  // Our own head: every value on one line, the Subject line after To and Cc.
  const std::size_t head_end = built.find("\r\n\r\n");
  const std::size_t subject = built.find("\r\nSubject: ");
  // A match beyond the head is body text, so the message is returned unchanged. Folded header
  // lines begin with a blank and cannot match the search string.
  if (subject == std::string::npos || subject >= head_end) return built;
  std::string out = built;
  // The offset of 2 steps over the CR LF that ends the previous header, so the new line lands
  // directly before Subject.
  out.insert(subject + 2, "Bcc: " + encode_address_header(one_line(bcc)) + "\r\n");
  return out;
}

Result<std::string> build_mime_message(const MimeSender& from, const SendInput& in,
                                       const MimeBuildEnv& env) {
  QD_TRY_ASSIGN(const std::string date, rfc5322_date(env.clock.now_unix()));
  const std::string message_id = "<" + uuid_v4(env) + "@" + message_id_domain(from.email) + ">";

  std::string head;
  head += "Date: " + date + "\r\n";
  // one_line has to run before the encoder: the encoder folds long values with CR LF and a blank,
  // and cleaning afterwards would undo the folds.
  head +=
      "From: " + encode_display_name(one_line(from.name)) + " <" + one_line(from.email) + ">\r\n";
  head += "To: " + encode_address_header(one_line(in.to)) + "\r\n";
  // A Cc of white space alone is left out rather than written as an empty header.
  if (in.cc && !trim_unicode_white_space(*in.cc).empty())
    head += "Cc: " + encode_address_header(one_line(*in.cc)) + "\r\n";
  head += "Subject: " + encode_header_text(one_line(in.subject)) + "\r\n";
  head += "Message-ID: " + one_line(message_id) + "\r\n";
  if (in.in_reply_to) {
    head += "In-Reply-To: " + one_line(*in.in_reply_to) + "\r\n";
    head += "References: " + one_line(*in.in_reply_to) + "\r\n";
  }
  head += "MIME-Version: 1.0\r\n";

  const std::string text = lf_to_crlf(in.body);
  const bool has_html = in.html && !trim_unicode_white_space(*in.html).empty();

  // The content without attachments: its Content-Type value and body, or the text part.
  std::string content_type;
  std::string content;
  if (has_html) {
    std::vector<InlineImage> images;
    // Each image found is replaced by a cid: reference here and must be sent as a part with the
    // same Content-ID below, or the reference would point nowhere.
    const std::string html = take_inline_images(lf_to_crlf(*in.html), images);
    const std::string alt = mime_boundary("alt", env);
    // Plain text comes before HTML because readers prefer the last alternative they can show. The
    // extra CR LF after each part serves as the delimiter's, so a line end closing the text itself
    // is kept.
    const std::string alt_body =
        multipart_body(alt, {text_part("plain", text) + "\r\n", text_part("html", html) + "\r\n"});
    const std::string alt_type = "multipart/alternative; boundary=\"" + alt + "\"";
    if (images.empty()) {
      content_type = alt_type;
      content = alt_body;
    } else {
      const std::string rel = mime_boundary("rel", env);
      std::vector<std::string> parts;
      // The alternative goes first, as the root of a related part is its first part by default;
      // the images follow.
      parts.push_back("Content-Type: " + alt_type + "\r\n\r\n" + alt_body);
      for (const auto& img : images)
        parts.push_back("Content-Type: " + one_line(img.mime) +
                        "\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + img.cid +
                        ">\r\nContent-Disposition: inline\r\n\r\n" + wrap_base64_76(img.data) +
                        "\r\n");
      content_type = "multipart/related; boundary=\"" + rel + "\"";
      content = multipart_body(rel, parts);
    }
  }

  if (!in.attachments.empty()) {
    const std::string mix = mime_boundary("mix", env);
    std::vector<std::string> parts;
    parts.reserve(in.attachments.size() + 1);
    // Without HTML, content_type and content are still empty, so the text part is built here
    // directly.
    if (!has_html)
      parts.push_back(text_part("plain", text) + "\r\n");
    else
      parts.push_back("Content-Type: " + content_type + "\r\n\r\n" + content);
    for (const auto& a : in.attachments) {
      const std::string name = one_line(a.filename);
      parts.push_back("Content-Type: " + one_line(a.mime) + "; " + mime_parameter("name", name) +
                      "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; " +
                      mime_parameter("filename", name) + "\r\n\r\n" + wrap_base64_76(a.data_b64) +
                      "\r\n");
    }
    std::string body = multipart_body(mix, parts);
    // The body already holds copies of the parts; releasing them before out is reserved lowers the
    // peak memory with large attachments.
    parts.clear();
    std::string out;
    out.reserve(head.size() + body.size() + 128);
    out += head;
    out += "Content-Type: multipart/mixed; boundary=\"" + mix + "\"\r\n\r\n";
    out += body;
    return out;
  }
  // A lone text needs no multipart: text_part supplies the remaining headers, the blank line and
  // the body.
  if (!has_html) return head + text_part("plain", text);
  return head + "Content-Type: " + content_type + "\r\n\r\n" + content;
}

}  // namespace qd
