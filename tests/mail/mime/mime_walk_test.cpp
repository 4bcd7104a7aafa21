/*
 * Feeds stored and hand-built mail sources through parse_mime_message, then checks two views of
 * the parsed message: message_body_of for texts, address fields and the attachment flag,
 * attachments_of for the files with their base64 data. Parsing can fail, so ok() is tested before
 * a parsed message is dereferenced. One table drives the checks on stored fixtures, while messages
 * that need a computed size or broken bytes are built in the tests. data_url_type and
 * format_address_list are pure string checks and need no message at all.
 */
#include "mail/mime/mime_walk.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/base64_strict.hpp"
#include "mail/mime/address_list.hpp"
#include "mail/mime/message_body.hpp"
#include "support/eml_fixtures.hpp"

namespace qd {
namespace {

struct Att {
  std::string filename;
  std::string mime;
  long long size;  // -1: not compared
};

// One stored message and the full result expected from it; the attachments must be given in the
// order attachments_of returns them, since they are compared index by index.
struct Case {
  const char* fixture;
  // nullopt and "" are different expectations: broken_boundary.eml must give no text at all, while
  // related_cid.eml must give a text that is present but empty.
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::string to;
  std::string cc;
  bool has_attach;
  std::vector<Att> attachments;
};

// Whichever of text and html a message lacks is derived from the other. In plain_groups.eml the
// text is escaped, each "\n" becomes <br/> and the html wrapper is added; in html_only.eml tags,
// style, script and comments go, entities are decoded and source whitespace collapses, so "&amp;\n
// world" reads "& world". Literals such as "\xAC" "5" are split because a hex escape takes every
// hex digit that follows it.
const std::vector<Case>& cases() {
  static const std::vector<Case> k = {
      {"plain_groups.eml",
       "a < b & c\nd\n",
       "<html><body>a &lt; b &amp; c<br/>d<br/></body></html>",
       "Bob <bob@example.com>, carol@example.com, Dave <dave@example.com>",
       "",
       false,
       {}},
      {"html_only.eml",
       "Hello & world\n\nCaf\xC3\xA9 \xC2\xA9 \xE2\x82\xAC"
       "5\nline",
       "<html><head><title>T</title><style>p{color:red}</style></head><body><!-- hidden "
       "--><p>Hello&nbsp;&amp;\n   world</p><p>Caf&eacute; &copy; &#8364;5<br>line</p><script>x()"
       "</script></body></html>\n",
       "J\xC3\xB6rg <joerg@example.com>",
       "",
       false,
       {}},
      {"related_cid.eml",
       "",
       "<img src=\"data:image/gif;base64,R0lGODlh\"><img src=\"data:image/png;base64,iVBORw0K\">"
       "<img src='cid:part1.x'><img src=\"data:image/png;base64,iVBORw0K\">",
       "bob@example.com",
       "",
       true,
       {{"logo.png", "image/png", 6}}},
      {"nested_message.eml",
       "see attached",
       "<p>see attached</p>",
       "bob@example.com",
       "",
       true,
       {{"attachment-2", "message/rfc822", -1}, {"notes.txt", "text/plain", 9}}},
      {"legacy_names.eml",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "<html><body>Gr\xC3\xBC\xC3\x9F"
       "e</body></html>",
       "bob@example.com",
       "",
       true,
       {{"\xE2\x82\xAC rates_2026.pdf", "application/pdf", 5},
        {"\xC3\xA4rchiv.zip", "application/zip", 4}}},
      // Names in encoded words split across two words (a padded first one, a character
      // cut in two) read whole.
      {"split_words.eml",
       "see file",
       "<html><body>see file</body></html>",
       "Hello World <hw@example.com>",
       "Fran\xC3\xA7oise <f@example.com>, plain@example.com",
       true,
       {{"\xCE\x95\xCF\x81\xCF\x8E\xCF\x84\xCE\xB7\xCF\x83\xCE\xB7 "
         "\xCF\x84\xCE\xB9\xCE\xBC\xCF\x8E\xCE\xBD.pdf",
         "application/pdf", 5}}},
      // "text" without a subtype is text/plain in US-ASCII, not an attachment.
      {"invalid_type.eml",
       "Prices attached, see below.\r\n",
       "<html><body>Prices attached, see below.<br/></body></html>",
       "bob@example.com",
       "",
       false,
       {}},
      {"broken_boundary.eml", std::nullopt, std::nullopt, "bob@example.com", "", false, {}},
      {"no_to.eml",
       "just text, no Content-Type\n",
       "<html><body>just text, no Content-Type<br/></body></html>",
       "",
       "",
       false,
       {}},
      {"unknown_charset.eml",
       "ok \xEF\xBF\xBD\xEF\xBF\xBD end\n",
       "<html><body>ok \xEF\xBF\xBD\xEF\xBF\xBD end<br/></body></html>",
       "bob@example.com",
       "",
       false,
       {}},
  };
  return k;
}

TEST(MimeWalk, FixtureTable) {
  for (const Case& c : cases()) {
    // Names the fixture in any failure below, which the shared loop body could not tell otherwise.
    SCOPED_TRACE(c.fixture);
    auto parsed = parse_mime_message(test::read_eml(c.fixture));
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    const MessageBody b = message_body_of(*parsed);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.html, c.html);
    EXPECT_EQ(b.to_addrs, c.to);
    EXPECT_EQ(b.cc, c.cc);
    EXPECT_EQ(b.has_attach, c.has_attach);
    const auto atts = attachments_of(*parsed);
    // Has to stop the test on a mismatch, as the loop below indexes both vectors with the same i.
    ASSERT_EQ(atts.size(), c.attachments.size());
    for (std::size_t i = 0; i < atts.size(); ++i) {
      EXPECT_EQ(atts[i].filename, c.attachments[i].filename);
      EXPECT_EQ(atts[i].mime, c.attachments[i].mime);
      // The guard also keeps -1 out of the cast, where it would turn into the largest unsigned
      // value.
      if (c.attachments[i].size >= 0) {
        EXPECT_EQ(atts[i].size, static_cast<std::uint64_t>(c.attachments[i].size));
      }
      // Checked for every attachment, even one whose size the table leaves open: the payload must
      // pass the strict decoder and the reported size must count decoded bytes, not base64
      // characters. Eight characters without padding, for example, stand for 6 bytes.
      auto bytes = decode_base64_strict(atts[i].data_b64);
      ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(bytes));
      EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bytes).size(), atts[i].size);
    }
  }
}

// An attached message/rfc822 part is handed over as one file, headers included, instead of being
// walked into as if its parts belonged to the outer message.
TEST(MimeWalk, AttachedMessageKeepsItsWholeSource) {
  auto parsed = parse_mime_message(test::read_eml("nested_message.eml"));
  ASSERT_TRUE(parsed.ok());
  const auto atts = attachments_of(*parsed);
  ASSERT_FALSE(atts.empty());
  // std::get throws if the decoder returned its other alternative, so bad base64 ends the test
  // here. Index 0 is the message/rfc822 part, which the fixture table lists ahead of notes.txt.
  auto bytes = std::get<std::vector<std::uint8_t>>(decode_base64_strict(atts[0].data_b64));
  const std::string source(bytes.begin(), bytes.end());
  EXPECT_NE(source.find("Subject: inner"), std::string::npos);
  EXPECT_NE(source.find("inner body"), std::string::npos);
  // The inner message's body is not the outer message's text.
  EXPECT_EQ(message_body_of(*parsed).text, "see attached");
}

// Two images are referenced from the same HTML, one above the inline limit and one below. The
// large one must keep its cid: reference and show up as an attachment; the small one must become a
// data: URL and disappear from the list.
TEST(MimeWalk, OversizedInlineImageStaysReferencedAndListed) {
  // Rounds up to the next multiple of three strictly above the limit, so that the base64 needs no
  // padding. For 10485760 bytes that is (3495253 + 1) * 3 = 10485762, two bytes too many.
  const std::string big((kMaxInlineImageBytes / 3 + 1) * 3, 'A');  // decodes past 10 MiB
  // Only the length of big is used: every three bytes take four characters, here a run of 'Q',
  // which is a valid base64 character. Neither image part carries a file name.
  const std::string raw =
      "To: b@example.com\r\nContent-Type: multipart/related; boundary=R\r\n\r\n--R\r\n"
      "Content-Type: text/html\r\n\r\n<img src=\"cid:big\"><img src=\"cid:small\">\r\n--R\r\n"
      "Content-Type: image/png\r\nContent-ID: <big>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      std::string(big.size() / 3 * 4, 'Q') +
      "\r\n--R\r\nContent-Type: image/png\r\nContent-ID: <small>\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\niVBORw0K\r\n--R--\r\n";
  auto parsed = parse_mime_message(raw);
  ASSERT_TRUE(parsed.ok());
  const MessageBody b = message_body_of(*parsed);
  EXPECT_NE(b.html->find("cid:big"), std::string::npos);
  EXPECT_NE(b.html->find("data:image/png;base64,iVBORw0K"), std::string::npos);
  EXPECT_TRUE(b.has_attach);
  const auto atts = attachments_of(*parsed);
  // A single entry proves that the inlined small image is not offered a second time as a file.
  ASSERT_EQ(atts.size(), 1u);
  EXPECT_EQ(atts[0].filename, "attachment-1");
}

// The type comes from the sender's header and ends up inside a quoted src attribute, where a quote
// character would close the attribute and let markup follow. Whatever is not token/token,
// including a missing slash or an empty subtype, falls back to application/octet-stream.
TEST(MimeWalk, InlineTypeFromHeaderMustBeTokens) {
  EXPECT_EQ(data_url_type("image/png"), "image/png");
  EXPECT_EQ(data_url_type("image/png\"><script>"), "application/octet-stream");
  EXPECT_EQ(data_url_type("image"), "application/octet-stream");
  EXPECT_EQ(data_url_type("image/"), "application/octet-stream");
}

// Names are decoded and lose their quotes, a blank name leaves the bare address, and a group
// contributes its members without its own name. Commas inside quotes or encoded words do not
// separate entries. Whitespace between two adjacent encoded words is dropped, so "Hello" and "
// World" join with just the one space that was encoded.
TEST(AddressList, FormatsEntries) {
  struct Row {
    // nullopt stands for a header that is absent; it must format to the same empty string as an
    // empty header.
    std::optional<std::string> in;
    std::string out;
  };
  const Row rows[] = {
      {std::nullopt, ""},
      {"", ""},
      {"a@example.com", "a@example.com"},
      {"\"Smith, John\" <j@example.com>, x@example.com",
       "Smith, John <j@example.com>, x@example.com"},
      {"  <only@example.com>", "only@example.com"},
      {"=?iso-8859-1?Q?J=F6rg?= <j@example.com>", "J\xC3\xB6rg <j@example.com>"},
      {"Friends: a@example.com, B <b@example.com>;", "a@example.com, B <b@example.com>"},
      {"\"   \" <blank@example.com>", "blank@example.com"},
      {"=?utf-8?B?SGVsbG8=?= =?utf-8?B?IFdvcmxk?= <hw@example.com>, =?utf-8?Q?x?= <x@example.com>",
       "Hello World <hw@example.com>, x <x@example.com>"},
      {"\"=?utf-8?Q?Smith,?= =?utf-8?Q?_J?=\" <j@example.com>", "Smith, J <j@example.com>"},
      // A quoted local part keeps its quotes: without them it is another address.
      {"\"a b\"@x.example", "\"a b\"@x.example"},
      {"Ann <\"a b\"@x.example>", "Ann <\"a b\"@x.example>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in.value_or("<none>"));
    EXPECT_EQ(format_address_list(r.in), r.out);
  }
}

// Bytes that hold no message are refused with the parser's text; a header with no parts
// left is a message without body or attachments, not a failure.
TEST(MimeWalk, GarbageIsRefusedOrEmpty) {
  struct Row {
    std::string_view raw;
    bool parses;
  };
  // The two-byte row needs its explicit length: built from the bare literal, the view would end at
  // the leading NUL and merely repeat the empty row.
  const Row rows[] = {
      {"", false},
      {std::string_view("\x00\x01", 2), false},
      {"no headers at all", false},
      {"Content-Type: multipart/mixed\n\n", true},
  };
  for (const Row& r : rows) {
    // PrintToString escapes the control bytes, which keeps the trace readable.
    SCOPED_TRACE(testing::PrintToString(std::string(r.raw)));
    auto parsed = parse_mime_message(r.raw);
    ASSERT_EQ(parsed.ok(), r.parses);
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error().text, "failed to parse message: no MIME message found");
      // A refused message has no value to dereference, so the body checks apply to the parsed row
      // alone.
      continue;
    }
    const MessageBody body = message_body_of(*parsed);
    EXPECT_FALSE(body.text.has_value());
    EXPECT_FALSE(body.html.has_value());
    EXPECT_FALSE(body.has_attach);
    EXPECT_TRUE(attachments_of(*parsed).empty());
  }
}

}  // namespace
}  // namespace qd
