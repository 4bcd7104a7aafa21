// Golden bytes written by hand from the message layout; the clock and the random source are
// fixed: the n-th draw gives 16 bytes of 0x11 * n.
#include "mail/mime/mime_builder.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "lib/base64_strict.hpp"
#include "mail/mime/message_body.hpp"
#include "mail/mime/mime_walk.hpp"

namespace qd {
namespace {

// The counter is held by shared_ptr, so copies of the environment go on with one count, while each
// call here starts again at 1. Messages built from separate calls therefore draw the same bytes.
MimeBuildEnv fixed_env(std::int64_t now = 1700000000) {
  auto n = std::make_shared<int>(0);
  MimeBuildEnv env;
  env.clock = Clock::fixed(now);
  env.random16 = [n] {
    ++*n;
    std::array<std::uint8_t, 16> b{};
    // The second draw is all 0x22. From the 16th on the product passes 255 and the cast keeps its
    // low byte.
    b.fill(static_cast<std::uint8_t>(0x11 * *n));
    return b;
  };
  return env;
}

const MimeSender kMe{"Me", "me@example.com"};

// The headers expected for input() and kMe with nothing else set; the content headers follow
// straight after. The ID is the first draw in UUID form: version digit 4, and variant bits that
// turn 11 into 91.
constexpr const char* kHead =
    "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
    "From: Me <me@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Subject: Hi\r\n"
    "Message-ID: <11111111-1111-4111-9111-111111111111@example.com>\r\n"
    "MIME-Version: 1.0\r\n";

SendInput input(std::string body) {
  SendInput in;
  in.account_id = 1;
  in.to = "bob@example.com";
  in.subject = "Hi";
  in.body = std::move(body);
  return in;
}

// A new environment per build keeps the draws predictable. A failed build is recorded and gives an
// empty string, so the test runs on.
std::string build(const SendInput& in, const MimeSender& from = kMe) {
  auto r = build_mime_message(from, in, fixed_env());
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
  return r.ok() ? *r : "";
}

TEST(MimeBuilder, TextOnly) {
  // Bare line feeds go out as CRLF, and no line end is added after the last line. A single part
  // needs no boundary.
  EXPECT_EQ(build(input("line1\nline2")),
            std::string(kHead) +
                "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
                "\r\nline1\r\nline2");
}

TEST(MimeBuilder, TextWithAttachmentPaddedCcEmptyReplyTo) {
  SendInput in = input("body");
  // Only a cc that is all blanks is dropped; this one is written with its padding.
  in.cc = "  c@example.com ";
  // Set but empty is not the same as unset: both thread headers are written, with no value.
  in.in_reply_to = "";
  // Blank html counts as no html, so no alternative level appears.
  in.html = "   \n";
  in.attachments.push_back({"a.txt", "text/plain", "aGVsbG8="});
  EXPECT_EQ(build(in),
            "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
            "From: Me <me@example.com>\r\n"
            "To: bob@example.com\r\n"
            "Cc:   c@example.com \r\n"
            "Subject: Hi\r\n"
            "Message-ID: <11111111-1111-4111-9111-111111111111@example.com>\r\n"
            "In-Reply-To: \r\n"
            "References: \r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; "
            "boundary=\"==durideda-mix-2222222222224222a222222222222222==\"\r\n"
            "\r\n"
            "--==durideda-mix-2222222222224222a222222222222222==\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "\r\n"
            "body\r\n"
            "--==durideda-mix-2222222222224222a222222222222222==\r\n"
            "Content-Type: text/plain; name=\"a.txt\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"a.txt\"\r\n"
            "\r\n"
            "aGVsbG8=\r\n"
            "--==durideda-mix-2222222222224222a222222222222222==--\r\n");
}

TEST(MimeBuilder, BlankCcAndAlternative) {
  SendInput in = input("x");
  in.cc = "   ";
  in.html = "<p>x</p>";
  // The plain text comes first and the html last, since mail readers prefer the last alternative
  // they can show. The boundary uses the second draw, after the Message-ID's.
  EXPECT_EQ(build(in), std::string(kHead) +
                           "Content-Type: multipart/alternative; "
                           "boundary=\"==durideda-alt-2222222222224222a222222222222222==\"\r\n"
                           "\r\n"
                           "--==durideda-alt-2222222222224222a222222222222222==\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n"
                           "\r\n"
                           "x\r\n"
                           "--==durideda-alt-2222222222224222a222222222222222==\r\n"
                           "Content-Type: text/html; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n"
                           "\r\n"
                           "<p>x</p>\r\n"
                           "--==durideda-alt-2222222222224222a222222222222222==--\r\n");
}

TEST(MimeBuilder, AllThreeLevels) {
  SendInput in = input("x");
  // Each data: image here becomes its own part, and its src becomes a cid: link to that part's
  // Content-ID, numbered from 0 in order of appearance.
  in.html = "<img src=\"data:image/png;base64,AAAA\"><img src=\"data:image/gif;base64,BBBB\">";
  in.attachments.push_back({"f.bin", "application/octet-stream", std::string(80, 'Q')});
  // Boundaries are drawn from the inside out: alternative 22, related 33, mixed 44, although mixed
  // is written first. The variant bits give a, b and 8 as the 17th digit.
  const std::string alt = "==durideda-alt-2222222222224222a222222222222222==";
  const std::string rel = "==durideda-rel-3333333333334333b333333333333333==";
  const std::string mix = "==durideda-mix-44444444444444448444444444444444==";
  EXPECT_EQ(build(in), std::string(kHead) + "Content-Type: multipart/mixed; boundary=\"" + mix +
                           "\"\r\n\r\n"
                           "--" +
                           mix +
                           "\r\n"
                           "Content-Type: multipart/related; boundary=\"" +
                           rel +
                           "\"\r\n\r\n"
                           "--" +
                           rel +
                           "\r\n"
                           "Content-Type: multipart/alternative; boundary=\"" +
                           alt +
                           "\"\r\n\r\n"
                           "--" +
                           alt +
                           "\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n"
                           "x\r\n"
                           "--" +
                           alt +
                           "\r\n"
                           "Content-Type: text/html; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n"
                           "<img src=\"cid:img0@durideda\"><img src=\"cid:img1@durideda\">\r\n"
                           "--" +
                           alt +
                           "--\r\n"
                           "--" +
                           rel +
                           "\r\n"
                           "Content-Type: image/png\r\n"
                           "Content-Transfer-Encoding: base64\r\n"
                           "Content-ID: <img0@durideda>\r\n"
                           "Content-Disposition: inline\r\n\r\n"
                           "AAAA\r\n"
                           "--" +
                           rel +
                           "\r\n"
                           "Content-Type: image/gif\r\n"
                           "Content-Transfer-Encoding: base64\r\n"
                           "Content-ID: <img1@durideda>\r\n"
                           "Content-Disposition: inline\r\n\r\n"
                           "BBBB\r\n"
                           "--" +
                           rel +
                           "--\r\n"
                           "--" +
                           mix +
                           "\r\n"
                           "Content-Type: application/octet-stream; name=\"f.bin\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment; filename=\"f.bin\"\r\n\r\n" +
                           std::string(76, 'Q') +
                           "\r\nQQQQ\r\n"
                           "--" +
                           mix + "--\r\n");
}

TEST(MimeBuilder, HeaderValuesStayOnTheirLine) {
  SendInput in = input("b");
  // Each CR and each LF becomes one space, so CRLF leaves two and the lone LF in the To value
  // leaves one.
  in.subject = "a\r\nb";
  in.to = "x@example.com\nBcc: evil@example.com";
  const std::string out = build(in, {"Me\r\nX-Evil: 1", "me@example.com"});
  // The CRLF on both sides of the pattern proves that the value fills a single header line and
  // starts no second one.
  EXPECT_NE(out.find("\r\nSubject: a  b\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nTo: x@example.com Bcc: evil@example.com\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nFrom: \"Me  X-Evil: 1\" <me@example.com>\r\n"), std::string::npos);
}

TEST(MimeBuilder, MessageIdDomainAndOldClocks) {
  SendInput in = input("b");
  // An address without an @ gets a fixed local domain in its Message-ID.
  auto local = build_mime_message({"Me", "me-without-at"}, in, fixed_env());
  ASSERT_TRUE(local.ok());
  EXPECT_NE(local->find("Message-ID: <11111111-1111-4111-9111-111111111111@durideda.local>"),
            std::string::npos);
  // With two @ signs the domain is the piece between them.
  auto two_at = build_mime_message({"Me", "a@b.example@c"}, in, fixed_env());
  EXPECT_NE(two_at->find("@b.example>\r\n"), std::string::npos);
  // With nothing after the @ the domain is left empty and the build still succeeds.
  auto trailing = build_mime_message({"Me", "a@"}, in, fixed_env());
  EXPECT_NE(trailing->find("-111111111111@>\r\n"), std::string::npos);

  // The date format starts at 1900, so a clock before it fails the build instead of writing a
  // wrong date. -2208988800 is the first second of 1900 and passes.
  auto old = build_mime_message(kMe, in, fixed_env(-2500000000));  // 1890
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().text.rfind("date format: ", 0), 0u);
  auto y1900 = build_mime_message(kMe, in, fixed_env(-2208988800));
  ASSERT_TRUE(y1900.ok());
  EXPECT_EQ(y1900->rfind("Date: Mon, 01 Jan 1900 00:00:00 +0000\r\n", 0), 0u);
}

TEST(MimeBuilder, NonAsciiAndSpecialsAreEncoded) {
  SendInput in = input("b");
  // The literal is split because a hex escape takes in every hex digit after it, and e is one.
  in.subject =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  // Only the display name is encoded, as an encoded word is not allowed inside an address.
  in.to = "J\xC3\xB6rg <j@example.com>, bob@example.com";
  in.cc = "\"Smith, John\" <s@example.com>";
  in.attachments.push_back({"\xE2\x82\xAC.pdf", "application/pdf", "QQ=="});
  in.attachments.push_back({"a\"b.txt", "text/plain", "QQ=="});
  const std::string out = build(in, {"M\xC3\xBCller, Hans", "m@example.com"});
  EXPECT_NE(out.find("\r\nSubject: =?utf-8?B?R3LDvMOfZQ==?=\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nFrom: =?utf-8?B?TcO8bGxlciwgSGFucw==?= <m@example.com>\r\n"),
            std::string::npos);
  EXPECT_NE(out.find("\r\nTo: =?utf-8?B?SsO2cmc=?= <j@example.com>, bob@example.com\r\n"),
            std::string::npos);
  EXPECT_NE(out.find("\r\nCc: \"Smith, John\" <s@example.com>\r\n"), std::string::npos);
  // The extended parameter form carries the charset and percent-encoded UTF-8: the euro sign is E2
  // 82 AC.
  EXPECT_NE(out.find("Content-Type: application/pdf; name*=utf-8''%E2%82%AC.pdf\r\n"),
            std::string::npos);
  EXPECT_NE(out.find("Content-Disposition: attachment; filename*=utf-8''%E2%82%AC.pdf\r\n"),
            std::string::npos);
  // A quote mark in an ASCII name also forces that form, as %22, rather than a backslash escape.
  EXPECT_NE(out.find("Content-Type: text/plain; name*=utf-8''a%22b.txt\r\n"), std::string::npos);

  // ASCII names with specials are quoted; plain ones and bare lists keep their bytes.
  const std::string quoted = build(input("b"), {"J. Smith", "j@example.com"});
  EXPECT_NE(quoted.find("\r\nFrom: \"J. Smith\" <j@example.com>\r\n"), std::string::npos);
  SendInput plain = input("b");
  plain.to = "Bob Jones <bob@example.com>,carol@example.com ,  dave";
  EXPECT_NE(build(plain).find("\r\nTo: Bob Jones <bob@example.com>,carol@example.com ,  dave\r\n"),
            std::string::npos);

  // A long non-ASCII subject folds between encoded words; every line stays short.
  SendInput longer = input("b");
  // 40 rounds of 6 bytes after Hi make 242 bytes, or at least 324 base64 characters, far more than
  // one line holds.
  for (int i = 0; i < 40; ++i) longer.subject += "\xC3\xA9t\xC3\xA9 ";
  const std::string folded = build(longer);
  const std::size_t s = folded.find("Subject: ");
  // Message-ID follows Subject directly, so the text between them is the subject with all its
  // folded lines.
  const std::size_t e = folded.find("\r\nMessage-ID:");
  const std::string subject_lines = folded.substr(s, e - s);
  std::size_t start = 0;
  while (start < subject_lines.size()) {
    std::size_t end = subject_lines.find("\r\n", start);
    if (end == std::string::npos) end = subject_lines.size();
    EXPECT_LE(end - start, 78u);
    start = end + 2;
  }
  auto parsed = parse_mime_message(folded);
  ASSERT_TRUE(parsed.ok());
}

TEST(MimeBuilder, OverlongLinesGoQuotedPrintable) {
  // The middle line is over 998 octets, which rules out 8bit. Its closing = must be escaped, and
  // the blank at the very end could be lost in transit if left bare.
  SendInput in = input("short\n" + std::string(1200, 'a') + "=\n\xC3\xA9 end ");
  const std::string out = build(in);
  EXPECT_NE(out.find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
  // The first empty line ends the headers, and 4 steps over its two CRLFs. The limit of 76 counts
  // the = of a soft line break.
  std::size_t start = out.find("\r\n\r\n") + 4;
  while (start < out.size()) {
    std::size_t end = out.find("\r\n", start);
    if (end == std::string::npos) end = out.size();
    EXPECT_LE(end - start, 76u);
    start = end + 2;
  }
  auto parsed = parse_mime_message(out);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->text, "short\r\n" + std::string(1200, 'a') + "=\r\n\xC3\xA9 end ");

  // A 998-octet line keeps 8bit and the exact layout.
  const std::string at_limit = build(input(std::string(998, 'b')));
  EXPECT_NE(at_limit.find("8bit\r\n\r\n" + std::string(998, 'b')), std::string::npos);
}

TEST(MimeBuilder, DataUrlScanTakesOnlyBase64Images) {
  SendInput in = input("x");
  // Taken in turn: no base64 marker, a usable PNG, and an empty subtype. The scan must not run on
  // from the first image to the ;base64, of the second.
  in.html =
      "<img src=\"data:image/svg+xml,<svg/>\"><img src=\"data:image/png;base64,QUFB\">"
      "<img src=\"data:image/;base64,QUFB\">";
  const std::string out = build(in);
  // The PNG is img0 although it comes second, since skipped images use up no number.
  EXPECT_NE(out.find("<img src=\"data:image/svg+xml,<svg/>\"><img src=\"cid:img0@durideda\">"
                     "<img src=\"data:image/;base64,QUFB\">"),
            std::string::npos);
  EXPECT_NE(out.find("Content-Type: image/png\r\n"), std::string::npos);
  EXPECT_EQ(out.find("img1@durideda"), std::string::npos);

  // No ";base64," anywhere after: copied as it is.
  SendInput svg = input("x");
  svg.html = "<img src=\"data:image/svg+xml,<svg/>\">";
  EXPECT_NE(build(svg).find("data:image/svg+xml,<svg/>"), std::string::npos);
}

TEST(MimeBuilder, HelpersLayout) {
  EXPECT_EQ(wrap_base64_76(""), "");
  EXPECT_EQ(wrap_base64_76(std::string(76, 'A')), std::string(76, 'A'));
  // The break goes between lines only, so the result has no CRLF at its end.
  EXPECT_EQ(wrap_base64_76(std::string(77, 'A')), std::string(76, 'A') + "\r\nA");
  // A part gets a CRLF before the next delimiter only if it does not end in one already.
  EXPECT_EQ(multipart_body("B", {"one", "two\r\n"}), "--B\r\none\r\n--B\r\ntwo\r\n--B--\r\n");
  EXPECT_EQ(multipart_body("B", {}), "--B--\r\n");
}

// std::get throws when the variant holds another type, so bad base64 fails the test by exception
// and is not compared.
std::vector<std::uint8_t> bytes_of(const std::string& b64) {
  return std::get<std::vector<std::uint8_t>>(decode_base64_strict(b64));
}

TEST(MimeBuilder, RoundTripThroughTheWalk) {
  const std::string png = "iVBORw0KGgo=";
  const std::string gif = "R0lGODlhAQABAAAAACw=";
  SendInput in = input("Hello\nthere \xE2\x82\xAC");
  in.html = "<p>Hi</p><img src=\"data:image/png;base64," + png +
            "\"><img src=\"data:image/gif;base64," + gif + "\">";
  in.attachments.push_back({"report.pdf", "application/pdf", "JVBERi0xLjQK"});
  in.attachments.push_back({"\xC3\xA4rger \"x\".txt", "text/plain", "aGVsbG8gd29ybGQ="});
  in.attachments.push_back({"empty-name.bin", "application/octet-stream", std::string(300, 'A')});
  // The default environment is used here in place of the fixed one, so the test compares what
  // comes back and not exact bytes.
  auto built = build_mime_message(kMe, in, {});
  ASSERT_TRUE(built.ok());
  auto parsed = parse_mime_message(*built);
  ASSERT_TRUE(parsed.ok());
  const MessageBody body = message_body_of(*parsed);
  EXPECT_EQ(body.text, "Hello\r\nthere \xE2\x82\xAC");
  // The cid: links are turned back into data: URLs on reading, so the html matches the input.
  EXPECT_EQ(body.html, *in.html);
  EXPECT_EQ(body.to_addrs, "bob@example.com");
  EXPECT_TRUE(body.has_attach);
  const auto atts = attachments_of(*parsed);
  ASSERT_EQ(atts.size(), in.attachments.size());
  for (std::size_t i = 0; i < atts.size(); ++i) {
    SCOPED_TRACE(i);
    // Attachment names are made into file names on reading, which turns each quote mark into an
    // underscore.
    EXPECT_EQ(atts[i].filename, i == 1 ? "\xC3\xA4rger _x_.txt" : in.attachments[i].filename);
    EXPECT_EQ(atts[i].mime, in.attachments[i].mime);
    // Decoded bytes are compared, so base64 line breaks do not matter; the 300 characters go out
    // on 4 lines.
    EXPECT_EQ(bytes_of(atts[i].data_b64), bytes_of(in.attachments[i].data_b64));
  }
}

}  // namespace
}  // namespace qd
