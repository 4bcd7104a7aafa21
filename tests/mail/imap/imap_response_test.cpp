// The response framing and parser: whole responses from bytes split anywhere, and the
// strict grammar with its limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/imap/imap_fetch.hpp"
#include "mail/imap/imap_response.hpp"

namespace qd::imap {
namespace {

// Feeds the text in pieces of `step` bytes and collects every response.
Result<std::vector<Response>> read_all(const std::string& wire, std::size_t step,
                                       ParserLimits limits = {}) {
  // One reader serves the whole text, so bytes left over from one piece wait in it for the next.
  ResponseReader reader(limits);
  std::vector<Response> out;
  for (std::size_t i = 0; i < wire.size(); i += step) {
    // substr clamps at the end, so the last piece may be shorter. A step of 0 would never advance
    // the loop.
    reader.feed(std::string_view(wire).substr(i, step));
    // One piece can complete several responses, so the reader is drained before more is fed; at
    // step 4096 a whole test text arrives in one feed.
    for (;;) {
      auto r = reader.next();
      if (!r) return std::move(r).error();
      if (!*r) break;
      out.push_back(std::move(**r));
    }
  }
  // A cut-off tail is left in the reader unreported, so callers check the number of responses too.
  return out;
}

// Two literals test the framing. {10} counts Hi "there" with its quotes, and {5} counts ab, CR, LF
// and c, so a line end inside a literal must not end the response.
const std::string kFetch =
    "* 12 FETCH (UID 40 FLAGS (\\Seen $Forwarded) INTERNALDATE \"07-Dec-2026 10:00:00 +0000\" "
    "RFC822.SIZE 2048 ENVELOPE (\"Mon, 7 Dec 2026 10:00:00 +0000\" {10}\r\nHi \"there\" "
    "((\"Ann \\\"A\\\"\" NIL \"ann\" \"example.test\")) NIL NIL "
    "((NIL NIL \"team\" NIL)(\"Bo\" NIL \"bo\" \"x.test\")(NIL NIL NIL NIL)(NIL NIL \"cy\" "
    "\"y.test\")) NIL NIL NIL \"<id@x>\") BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" "
    "\"utf-8\") NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL)(\"application\" \"pdf\" (\"name\" "
    "\"a.pdf\") NIL NIL \"base64\" 900 NIL (\"attachment\" (\"filename\" \"a.pdf\")) NIL NIL) "
    "\"mixed\" (\"boundary\" \"b1\") NIL NIL NIL) BODY[] {5}\r\nab\r\nc)\r\n";

TEST(ImapResponse, AFetchSplitAtEveryByteReadsTheSame) {
  // Step 1 cuts between CR and LF and inside the literal counts; 4096 is longer than the text and
  // gives it whole.
  for (std::size_t step : {1u, 2u, 3u, 7u, 64u, 4096u}) {
    auto all = read_all(kFetch, step);
    ASSERT_TRUE(all.ok()) << step << ": " << all.error().text;
    ASSERT_EQ(all->size(), 1u);
    auto m = parse_fetch((*all)[0]);
    ASSERT_TRUE(m.ok()) << m.error().text;
    EXPECT_EQ(m->seq, 12u);
    EXPECT_EQ(m->uid, 40u);
    // The wire says \Seen and the question is \seen: flags compare without regard to case.
    EXPECT_TRUE(m->has_flag("\\seen"));
    EXPECT_EQ(m->size, 2048u);
    EXPECT_EQ(m->envelope->subject, "Hi \"there\"");
    ASSERT_EQ(m->envelope->from.size(), 1u);
    EXPECT_EQ(m->envelope->from[0].name, "Ann \"A\"");
    // The group's members carry its name; the group markers themselves are not addresses.
    ASSERT_EQ(m->envelope->to.size(), 2u);
    EXPECT_EQ(m->envelope->to[0].mailbox, "bo");
    EXPECT_EQ(m->envelope->to[0].group, "team");
    // The entry of four NILs closed the group, so cy, which follows it, has none.
    EXPECT_EQ(m->envelope->to[1].group, "");
    EXPECT_EQ(m->envelope->message_id, "<id@x>");
    ASSERT_TRUE(m->body_structure);
    EXPECT_EQ(m->body_structure->subtype, "mixed");
    ASSERT_EQ(m->body_structure->parts.size(), 2u);
    EXPECT_EQ(m->body_structure->parts[1].disposition, "attachment");
    EXPECT_EQ(m->body_structure->parts[1].size, 900u);
    EXPECT_EQ(*m->body, "ab\r\nc");
  }
}

TEST(ImapResponse, StatusAndDataResponsesParse) {
  // data counts the top-level values after the keyword. Rows that leave it out expect 0.
  struct Case {
    std::string wire;
    Response::Kind kind;
    std::string tag, keyword, code, text;
    std::optional<std::uint32_t> number;
    std::size_t data = 0;
  };
  // A parenthesised list is one value: LIST gives 3 (flags, delimiter, name) and FETCH gives 1 for
  // its whole list. A number before the keyword goes to number, so 23 EXISTS has no data, while
  // the numbers after SEARCH are data.
  const std::vector<Case> cases = {
      {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", Response::Kind::Untagged, "*", "OK",
       "UIDVALIDITY", "UIDs valid", std::nullopt},
      {"A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", Response::Kind::Tagged, "A1",
       "NO", "AUTHENTICATIONFAILED", "Authentication failed.", std::nullopt},
      {"* 23 EXISTS\r\n", Response::Kind::Untagged, "*", "EXISTS", "", "", 23u},
      {"* 4 EXPUNGE\r\n", Response::Kind::Untagged, "*", "EXPUNGE", "", "", 4u},
      {"+ Ready\r\n", Response::Kind::Continuation, "+", "", "", "Ready", std::nullopt},
      {"* SEARCH 2 84 882\r\n", Response::Kind::Untagged, "*", "SEARCH", "", "", std::nullopt, 3},
      {"* SEARCH\r\n", Response::Kind::Untagged, "*", "SEARCH", "", "", std::nullopt, 0},
      {"* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n", Response::Kind::Untagged, "*", "LIST", "",
       "", std::nullopt, 3},
      {"* OK [PERMANENTFLAGS (\\Seen \\*)] Limited\r\n", Response::Kind::Untagged, "*", "OK",
       "PERMANENTFLAGS", "Limited", std::nullopt},
      {"* BYE\r\n", Response::Kind::Untagged, "*", "BYE", "", "", std::nullopt},
      {"* 1 FETCH (BODY[HEADER.FIELDS (FROM)] {3}\r\nabc)\r\n", Response::Kind::Untagged, "*",
       "FETCH", "", "", 1u, 1},
  };
  for (const auto& k : cases) {
    auto all = read_all(k.wire, 1);
    ASSERT_TRUE(all.ok()) << k.wire << all.error().text;
    ASSERT_EQ(all->size(), 1u) << k.wire;
    const Response& r = (*all)[0];
    EXPECT_EQ(r.kind, k.kind) << k.wire;
    EXPECT_EQ(r.tag, k.tag) << k.wire;
    EXPECT_EQ(r.keyword, k.keyword) << k.wire;
    EXPECT_EQ(r.code, k.code) << k.wire;
    EXPECT_EQ(r.text, k.text) << k.wire;
    EXPECT_EQ(r.number, k.number) << k.wire;
    EXPECT_EQ(r.data.size(), k.data) << k.wire;
  }
}

TEST(ImapResponse, NilNestedListsAndTheInboxNameDecode) {
  // The name is in modified UTF-7: AOQ holds the 16 bits 00E4, which is ä, and the slash between
  // the two shifted runs is an ordinary character. A NIL delimiter reads as an empty string.
  auto all = read_all("* LIST (\\Noselect) NIL \"&AOQ-rger/&ZeVnLIqe-\"\r\n", 5);
  ASSERT_TRUE(all.ok());
  auto f = parse_list((*all)[0]);
  ASSERT_TRUE(f.ok()) << f.error().text;
  EXPECT_EQ(f->name, "ärger/日本語");
  EXPECT_EQ(f->delimiter, "");
  EXPECT_FALSE(f->selectable());
}

TEST(ImapResponse, BrokenOrOversizedInputIsAnError) {
  // Bounds low enough for short rows to cross: {17} is one over the literal bound, and the LIST
  // row opens 7 lists where 4 are allowed.
  ParserLimits small;
  small.max_line = 64;
  small.max_literal = 16;
  small.max_depth = 4;
  const std::vector<std::pair<std::string, ParserLimits>> cases = {
      {"* OK no line end\n", {}},
      {"A1 PREAUTH hi\r\n", {}},
      {"* 1 FETCH (X {17}\r\n12345678901234567)\r\n", small},
      {"* OK " + std::string(100, 'x') + "\r\n", small},
      {"* 1 FETCH (X {3}\r\nab", {}},  // cut mid-literal: never a response
      {"\r\n", {}},
      {"* 1 LIST (\\X ((((((1)))))) \"/\" a\r\n", small},
      {"* 1 FETCH " + std::string(100, 'x') + "\n", small},  // skipped, then no CRLF
  };
  for (const auto& [wire, limits] : cases) {
    auto all = read_all(wire, 3, limits);
    // A text cut mid-literal gives no error, just no response, so both outcomes count.
    EXPECT_TRUE(!all.ok() || all->empty()) << wire;
    if (!all.ok()) {
      EXPECT_EQ(all.error().text.rfind("malformed server response", 0), 0u) << wire;
    }
  }
  // A line longer than the bound fails before its end arrives.
  ResponseReader r(small);
  // These are 205 bytes with no CRLF against a bound of 64: waiting for the line end would let the
  // buffer grow without limit.
  r.feed("* OK " + std::string(200, 'y'));
  EXPECT_FALSE(r.next().ok());
}

// A FETCH the parser refuses costs its message only: it comes back refused, with its number
// and why, and the responses after it are read as usual.
TEST(ImapResponse, ARefusedFetchIsReportedAndTheStreamGoesOn) {
  ParserLimits small;
  small.max_line = 64;
  small.max_literal = 16;
  small.max_depth = 4;
  const std::string big(200, 'y');
  struct Case {
    std::string fetch;
    ParserLimits limits;
    std::string why;
  };
  // The literal {5} in the second-last row holds a bracket, CR, LF, a bracket and a space, which
  // looks like the end of the response. Skipping must count those bytes, or reading would resume
  // in the middle of it.
  const std::vector<Case> cases = {
      {"* 1 FETCH (UID \"unterminated)\r\n", {}, "unterminated quoted string"},
      {"* 1 FETCH (UID \"bad \\x escape\")\r\n", {}, "bad escape in quoted string"},
      {"* 1 FETCH (UID 1\r\n", {}, "expected a space or ')' in a list"},
      {"* 1 FETCH (UID 1))\r\n", {}, "expected a space between values"},
      {"* 1 FETCH (X ((((((1)))))))\r\n", small, "nesting too deep"},
      {"* 1 fetch (X ~{3}\r\nabc)\r\n", {}, "expected a space or ')' in a list"},
      // Too long: read past as it arrives, literals inside it included.
      {"* 1 FETCH (X \"" + big + "\")\r\n", small, "line too long"},
      {"* 1 FETCH (X \"" + big + "\" {5}\r\n)\r\n) " + big + ")\r\n", small, "line too long"},
      {"* 1 FETCH (X {5}\r\nabcde Y \"" + big + "\")\r\n", small, "line too long"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {1u, 7u, 4096u}) {
      // Two good responses follow so that the test sees where reading resumes: too early or too
      // late, and one of them is lost or broken.
      auto all = read_all(c.fetch + "* 2 FETCH (UID 9)\r\nA1 OK done\r\n", step, c.limits);
      ASSERT_TRUE(all.ok()) << c.fetch << ": " << all.error().text;
      ASSERT_EQ(all->size(), 3u) << c.fetch;
      const Response& refused = (*all)[0];
      EXPECT_EQ(refused.keyword, "FETCH");
      // The number outlives the refusal, even for a line that was skipped, so the caller can tell
      // which message is affected.
      EXPECT_EQ(refused.number, 1u);
      EXPECT_EQ(refused.refused, "malformed server response: " + c.why) << c.fetch;
      EXPECT_TRUE(refused.data.empty());
      EXPECT_EQ((*all)[1].number, 2u);
      EXPECT_TRUE((*all)[1].refused.empty());
      EXPECT_EQ((*all)[2].tag, "A1");
    }
  }
  // A literal over the bound inside a skipped FETCH still drops the connection.
  auto huge = read_all("* 1 FETCH (X \"" + big + "\" {17}\r\n12345678901234567)\r\n", 5, small);
  EXPECT_FALSE(huge.ok());
}

TEST(ImapResponse, BodyStructureOfANestedMessage) {
  // The message part carries its size, 100, then the inner envelope, the inner body structure and
  // a line count of 4. The inner body is itself a multipart.
  const std::string wire =
      "* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"message\" "
      "\"rfc822\" NIL NIL NIL \"7bit\" 100 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
      "((\"text\" \"html\" NIL NIL NIL \"qp\" 2 1)(\"image\" \"png\" NIL NIL NIL \"base64\" 3 "
      "NIL (\"inline\" NIL) NIL) \"related\") 4) \"mixed\"))\r\n";
  auto all = read_all(wire, 11);
  ASSERT_TRUE(all.ok()) << all.error().text;
  auto m = parse_fetch((*all)[0]);
  ASSERT_TRUE(m.ok()) << m.error().text;
  const BodyPart& root = *m->body_structure;
  ASSERT_EQ(root.parts.size(), 2u);
  const BodyPart& msg = root.parts[1];
  EXPECT_EQ(msg.type, "message");
  // The inner body structure hangs below the message as its single part, so the html and png parts
  // sit one level further down.
  ASSERT_EQ(msg.parts.size(), 1u);
  EXPECT_EQ(msg.parts[0].subtype, "related");
  EXPECT_EQ(msg.parts[0].parts[1].disposition, "inline");
}

}  // namespace
}  // namespace qd::imap
