// The header scanner against the general parser: a FETCH it reads gives the record the
// parser and the record builder give; one it cannot read alike it leaves to them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/imap/imap_fetch.hpp"
#include "mail/imap/imap_header_scan.hpp"
#include "mail/imap/imap_response.hpp"

namespace qd::imap {
namespace {

// The general path: the parse, the record parser, the list record.
std::optional<ListedHeader> through_parser(const std::string& wire, const ParserLimits& limits) {
  auto r = parse_response(wire, limits);
  if (!r) return std::nullopt;
  auto m = parse_fetch(*r);
  if (!m) return std::nullopt;
  return listed_header(*m);
}

const std::string kPlainBody =
    "(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL)";

std::string fetch(const std::string& envelope, const std::string& body = kPlainBody,
                  const std::string& flags = "(\\Seen)") {
  return "* 7 FETCH (UID 41 FLAGS " + flags +
         " INTERNALDATE \"07-Dec-2026 10:00:00 +0000\" RFC822.SIZE 2048 ENVELOPE " + envelope +
         " BODYSTRUCTURE " + body + ")";
}

std::string envelope(const std::string& subject, const std::string& from,
                     const std::string& to = "((NIL NIL \"bo\" \"x.test\"))") {
  return "(\"Mon, 7 Dec 2026 10:00:00 +0000\" " + subject + " " + from + " NIL NIL " + to +
         " NIL NIL NIL \"<id@x>\")";
}

const std::string kAnn = "((\"Ann\" NIL \"ann\" \"example.test\"))";
const std::string kStatusPart =
    "(\"message\" \"delivery-status\" NIL NIL NIL \"7bit\" 300 NIL NIL NIL NIL)";
const std::string kReturnedHeaders =
    "(\"text\" \"rfc822-headers\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 200 6 NIL NIL NIL "
    "NIL)";

struct Expect {
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string to_addr;
  bool attach = false;
  bool report = false;  // a delivery status report
};

struct Case {
  const char* what;
  std::string wire;
  std::optional<Expect> read;  // none: the scanner leaves it to the parser
  std::string in_reply_to = "";
  std::string references = "";
};

TEST(ImapHeaderScan, ReadsAsTheParserDoesOrDeclines) {
  const std::string pdf =
      "(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 900 NIL "
      "(\"attachment\" (\"filename\" \"a.pdf\")) NIL NIL)";
  const Case cases[] = {
      {"plain", fetch(envelope("\"Hello\"", kAnn)),
       Expect{"Hello", "Ann", "ann@example.test", "bo@x.test"}},
      {"literal subject with a quote and CRLF inside",
       fetch(envelope("{12}\r\nHi \"t\"\r\nhere", kAnn)),
       Expect{"Hi \"t\"\r\nhere", "Ann", "ann@example.test", "bo@x.test"}},
      {"literal marked non-synchronising", fetch(envelope("{2+}\r\nab", kAnn)),
       Expect{"ab", "Ann", "ann@example.test", "bo@x.test"}},
      {"escapes in quoted strings",
       fetch(envelope("\"a \\\"b\\\" \\\\ c\"", "((\"Ann \\\"A\\\"\" NIL \"ann\" \"e.test\"))")),
       Expect{"a \"b\" \\ c", "Ann \"A\"", "ann@e.test", "bo@x.test"}},
      {"non-ASCII bytes and encoded words kept as sent",
       fetch(envelope("\"Gr\xC3\xBC\xC3\x9F"
                      "e =?UTF-8?Q?K=C3=B6ln?=\"",
                      "((\"J\xC3\xBCrgen\" NIL \"j\" \"b\xC3\xBC.test\"))")),
       Expect{"Gr\xC3\xBC\xC3\x9F"
              "e =?UTF-8?Q?K=C3=B6ln?=",
              "J\xC3\xBCrgen", "j@b\xC3\xBC.test", "bo@x.test"}},
      {"NIL everywhere", fetch("(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL)", kPlainBody, "()"),
       Expect{"", "", "", ""}},
      {"groups: markers skipped, members read, sides by side without spaces",
       fetch(envelope(
           "\"g\"", "((NIL NIL \"team\" NIL)(\"Cy\" NIL \"cy\" \"y.test\")(NIL NIL NIL NIL))",
           "((NIL NIL \"undisclosed\" NIL)(NIL NIL NIL NIL)(NIL NIL \"dee\" \"z.test\"))")),
       Expect{"g", "Cy", "cy@y.test", "dee@z.test"}},
      {"an address without a mailbox is passed over; an empty host leaves the mailbox",
       fetch(envelope("\"h\"", "((\"Nobody\" NIL NIL \"x.test\")(\"Eve\" NIL \"eve\" \"\"))")),
       Expect{"h", "Eve", "eve", "bo@x.test"}},
      {"atoms where strings are wanted, lower-case names and keyword",
       "* 7 fetch (uid 41 flags (\\seen) internaldate \"07-Dec-2026 10:00:00 +0000\" "
       "rfc822.size 10 envelope (nil Subj ((Ann nil ann example.test)) nil nil nil nil nil nil "
       "nil) body " +
           kPlainBody + ")",
       Expect{"Subj", "Ann", "ann@example.test", ""}},
      {"a multipart with an attachment",
       fetch(envelope("\"m\"", kAnn),
             "(" + kPlainBody + pdf + " \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)"),
       Expect{"m", "Ann", "ann@example.test", "bo@x.test", true}},
      {"an attachment inside an attached message",
       fetch(envelope("\"fw\"", kAnn), "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 500 " +
                                           envelope("\"in\"", kAnn) + " (" + kPlainBody + pdf +
                                           " \"mixed\" NIL NIL NIL) 20 NIL NIL NIL NIL)"),
       Expect{"fw", "Ann", "ann@example.test", "bo@x.test", true}},
      {"a named part shown inline is no attachment; a multipart's name neither",
       fetch(envelope("\"i\"", kAnn),
             "((\"image\" \"png\" (\"name\" \"a.png\") NIL NIL \"base64\" 10 NIL (\"INLINE\" "
             "(\"filename\" \"a.png\")) NIL) \"related\" (\"name\" \"x\") NIL NIL)"),
       Expect{"i", "Ann", "ann@example.test", "bo@x.test", false}},
      {"a part named by its type only is an attachment",
       fetch(envelope("\"n\"", kAnn),
             "(\"application\" \"octet-stream\" (\"NAME\" \"x.bin\") NIL NIL \"base64\" 10)"),
       Expect{"n", "Ann", "ann@example.test", "bo@x.test", true}},
      {"a delivery status report",
       fetch(envelope("\"Undeliverable: x\"", kAnn),
             "(" + kPlainBody + kStatusPart + kReturnedHeaders +
                 " \"REPORT\" (\"report-type\" \"delivery-status\" \"boundary\" \"b\") NIL NIL)"),
       Expect{"Undeliverable: x", "Ann", "ann@example.test", "bo@x.test", false, true}},
      {"a report whose human part is nested, with the UTF-8 status part",
       fetch(
           envelope("\"DSN\"", kAnn),
           "(((" + kPlainBody + kPlainBody + " \"alternative\" NIL NIL NIL) \"related\" NIL NIL " +
               "NIL)(\"message\" \"global-delivery-status\" NIL NIL NIL \"7bit\" 300 NIL NIL NIL " +
               "NIL) \"report\" NIL NIL NIL)"),
       Expect{"DSN", "Ann", "ann@example.test", "bo@x.test", false, true}},
      {"a report forwarded inside a message is no report of its own",
       fetch(envelope("\"Fw\"", kAnn),
             "(" + kPlainBody + "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 500 " +
                 envelope("\"in\"", kAnn) + " (" + kPlainBody + kStatusPart +
                 " \"report\" NIL NIL NIL) 20 NIL NIL NIL NIL) \"mixed\" NIL NIL NIL)"),
       Expect{"Fw", "Ann", "ann@example.test", "bo@x.test", false, false}},
      {"a status part in a multipart that is no report",
       fetch(envelope("\"m\"", kAnn), "(" + kPlainBody + kStatusPart + " \"mixed\" NIL NIL NIL)"),
       Expect{"m", "Ann", "ann@example.test", "bo@x.test", false, false}},
      {"other items and sections are passed over; a space may end the line",
       "* 7 FETCH (MODSEQ (12345) UID 41 BODY[HEADER.FIELDS (FROM)] {7}\r\nFrom:\r\n X-GM-LABELS "
       "(\"a b\" NIL) FLAGS () ENVELOPE " +
           envelope("\"x\"", kAnn) + ") ",
       Expect{"x", "Ann", "ann@example.test", "bo@x.test"}},
      {"a flag-only update", "* 7 FETCH (FLAGS (\\Seen \\Flagged) UID 41)", Expect{}},
      {"what a reply refers to: the envelope's In-Reply-To and the References section",
       "* 7 FETCH (UID 41 ENVELOPE (NIL \"r\" " + kAnn +
           " NIL NIL NIL NIL NIL \"<t@us.test>\" \"<id@x>\") BODY[HEADER.FIELDS (REFERENCES)] "
           "{27}\r\nReferences: <t@us.test>\r\n\r\n)",
       Expect{"r", "Ann", "ann@example.test", ""}, "<t@us.test>",
       "References: <t@us.test>\r\n\r\n"},
      {"the References section met twice",
       "* 7 FETCH (UID 41 BODY[HEADER.FIELDS (REFERENCES)] "
       "\"\" BODY[HEADER.FIELDS (REFERENCES)] \"\")",
       std::nullopt},
      // Left to the parser: it refuses these, or keeps them in a way a list record does not.
      {"envelope of nine items", fetch("(NIL NIL NIL NIL NIL NIL NIL NIL NIL)"), std::nullopt},
      {"address of three items", fetch(envelope("\"s\"", "((NIL \"a\" \"b\"))")), std::nullopt},
      {"bad escape", fetch(envelope("\"a\\x\"", kAnn)), std::nullopt},
      {"a quoted item name", "* 7 FETCH (\"UID\" 41)", std::nullopt},
      {"NIL as an item name", "* 7 FETCH (NIL 41)", std::nullopt},
      {"an odd number of items", "* 7 FETCH (UID 41 FLAGS)", std::nullopt},
      {"a UID past 32 bits", "* 7 FETCH (UID 4294967296)", std::nullopt},
      {"a quoted UID", "* 7 FETCH (UID \"41\")", std::nullopt},
      {"an item met twice", "* 7 FETCH (UID 41 UID 42)", std::nullopt},
      {"a body section", "* 7 FETCH (UID 41 BODY[] {2}\r\nab)", std::nullopt},
      {"two values after FETCH", "* 7 FETCH (UID 41) (UID 42)", std::nullopt},
      {"a literal cut short", "* 7 FETCH (UID 41 INTERNALDATE {9}\r\nab)", std::nullopt},
      {"a stray bracket", "* 7 FETCH (UID 41 X-Y] 1)", std::nullopt},
      {"flags not a list", "* 7 FETCH (UID 41 FLAGS \\Seen)", std::nullopt},
      {"a multipart without its subtype", fetch(envelope("\"s\"", kAnn), "(" + kPlainBody + ")"),
       std::nullopt},
      {"a part too short", fetch(envelope("\"s\"", kAnn), "(\"text\" \"plain\" NIL NIL NIL)"),
       std::nullopt},
      {"a disposition of three items",
       fetch(envelope("\"s\"", kAnn),
             "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1 NIL (\"inline\" NIL NIL))"),
       std::nullopt},
      {"another response", "* 7 EXISTS", std::nullopt},
      {"no space before the list", "* 7 FETCH(UID 41)", std::nullopt},
  };
  ParserLimits limits;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto scanned = scan_fetch_header(c.wire, limits);
    ASSERT_EQ(scanned.has_value(), c.read.has_value());
    if (!scanned) continue;
    const auto parsed = through_parser(c.wire, limits);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*scanned, *parsed);
    EXPECT_EQ(scanned->seq, 7u);
    EXPECT_EQ(scanned->uid, 41u);
    EXPECT_EQ(scanned->subject, c.read->subject);
    EXPECT_EQ(scanned->from_name, c.read->from_name);
    EXPECT_EQ(scanned->from_addr, c.read->from_addr);
    EXPECT_EQ(scanned->to_addr, c.read->to_addr);
    EXPECT_EQ(scanned->has_attach, c.read->attach);
    EXPECT_EQ(scanned->delivery_report, c.read->report);
    EXPECT_EQ(scanned->in_reply_to, c.in_reply_to);
    EXPECT_EQ(scanned->references, c.references);
  }
}

TEST(ImapHeaderScan, KeepsTheParsersLimits) {
  // Nesting as deep as the parser allows is read; one level more is left to the parser,
  // which refuses it.
  ParserLimits limits;
  limits.max_depth = 4;
  const std::string at_limit = "* 7 FETCH (UID 41 X ((1)))";
  const std::string past = "* 7 FETCH (UID 41 X (((1))))";
  EXPECT_TRUE(scan_fetch_header(at_limit, limits));
  EXPECT_TRUE(through_parser(at_limit, limits));
  EXPECT_FALSE(scan_fetch_header(past, limits));
  EXPECT_FALSE(parse_response(past, limits).ok());
  limits.max_literal = 3;
  const std::string big = "* 7 FETCH (UID 41 INTERNALDATE {4}\r\nabcd)";
  EXPECT_FALSE(scan_fetch_header(big, limits));
  EXPECT_FALSE(parse_response(big, limits).ok());
}

TEST(ImapHeaderScan, FlagsReadInAnyCaseAndForm) {
  struct FlagCase {
    const char* flags;
    bool seen, flagged, answered;
  };
  for (const FlagCase& f :
       {FlagCase{"()", false, false, false}, FlagCase{"(\\SEEN \\answered)", true, false, true},
        FlagCase{"(\"\\\\Flagged\" NIL (\\Seen) $Forwarded)", false, true, false},
        FlagCase{"(\\Seen\\Flagged)", false, false, false}}) {
    SCOPED_TRACE(f.flags);
    const std::string wire = std::string("* 7 FETCH (UID 41 FLAGS ") + f.flags + ")";
    const auto scanned = scan_fetch_header(wire, {});
    ASSERT_TRUE(scanned);
    EXPECT_EQ(*scanned, *through_parser(wire, {}));
    EXPECT_EQ(scanned->seen, f.seen);
    EXPECT_EQ(scanned->flagged, f.flagged);
    EXPECT_EQ(scanned->answered, f.answered);
  }
}

}  // namespace
// The envelope hands the local part without its quotes: written bare, "a b"@x would be
// another address (or none), so it is quoted again; a dot-atom stays as it is.
TEST(ImapAddressText, QuotesALocalPartThatIsNoDotAtom) {
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"ann.berg", "example.test"}, "ann.berg@example.test"},
      {{"o'neil+sales", "x.example"}, "o'neil+sales@x.example"},
      {{"jürgen", "x.example"}, "jürgen@x.example"},
      {{"a b", "x.example"}, "\"a b\"@x.example"},
      {{"a..b", "x.example"}, "\"a..b\"@x.example"},
      {{".a", "x.example"}, "\".a\"@x.example"},
      {{"say \"hi\"", "x.example"}, "\"say \\\"hi\\\"\"@x.example"},
      {{"\"a b\"", "x.example"}, "\"a b\"@x.example"},
      {{"undisclosed-recipients", ""}, "undisclosed-recipients"},
      {{"group list", ""}, "group list"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(address_text(in.first, in.second), want) << want;
}

}  // namespace qd::imap
