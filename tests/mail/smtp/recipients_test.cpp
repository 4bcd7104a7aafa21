/*
 * Covers the three ways recipients are collected: extract_address reduces one entry to its
 * address, envelope_recipients merges the to, cc and bcc of a SendInput, and header_recipients
 * reads them back from a finished message.
 */
#include "mail/smtp/recipients.hpp"

#include <gtest/gtest.h>

#include "mail/mime/header_recipients.hpp"

namespace qd {
namespace {

// Text between "<" and a later ">" wins, otherwise the trimmed whole is taken; the result needs an
// "@" and no line break.
TEST(ExtractAddress, Cases) {
  struct Row {
    const char* in;
    std::optional<std::string> out;
  };
  const Row rows[] = {
      {"  a@example.com ", "a@example.com"},
      {"Ann <ann@example.com>", "ann@example.com"},
      {"<>", std::nullopt},
      {"< >", std::nullopt},
      {"Smith", std::nullopt},
      {"Ann <ann@example.com", "Ann <ann@example.com"},  // "<" without ">": whole, with "@"
      {"> x@y <", "> x@y <"},
      {"a@b\r\nRCPT TO:<x@y>", "x@y"},  // only what stands between the brackets counts
      {"<a@b\nc>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(extract_address(r.in), r.out);
  }
}

TEST(EnvelopeRecipients, SortedDeduplicatedCaseKept) {
  SendInput in;
  in.to = "\"Smith, John\" <j@example.com>, B@example.com";
  in.cc = "b@example.com, <>";
  in.bcc = "  j@example.com , c@example.com  ";
  EXPECT_EQ(envelope_recipients(in), (std::vector<std::string>{"B@example.com", "b@example.com",
                                                               "c@example.com", "j@example.com"}));
  SendInput none;
  none.to = "nobody";
  none.bcc = " ";
  EXPECT_TRUE(envelope_recipients(none).empty());
}

// Unlike the envelope list this one keeps header order, still without repeats, and stops at the
// blank line, so the "To:" in the body adds nobody.
TEST(HeaderRecipients, ToAndCcOfTheHeaderBlockOnly) {
  const std::string msg =
      "From: Me <me@example.com>\r\nTo: \"Smith, John\" <j@example.com>, Team: a@example.com;\r\n"
      "Cc: j@example.com, =?utf-8?B?SsO2cmc=?= <k@example.com>\r\nSubject: s\r\n\r\n"
      "To: body@example.com\r\n";
  EXPECT_EQ(header_recipients(msg),
            (std::vector<std::string>{"j@example.com", "a@example.com", "k@example.com"}));
}

}  // namespace
}  // namespace qd
