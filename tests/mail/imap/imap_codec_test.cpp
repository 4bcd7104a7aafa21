// The one encoder: modified UTF-7 both ways and the choice of atom, quoted or literal.
#include <gtest/gtest.h>

#include "mail/imap/imap_client.hpp"
#include "mail/imap/imap_codec.hpp"

namespace qd::imap {
namespace {

TEST(ImapCodec, ModifiedUtf7BothWays) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INBOX", "INBOX"},
      {"Tom & Jerry", "Tom &- Jerry"},
      {"Entwürfe", "Entw&APw-rfe"},
      {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"😀 mail", "&2D3eAA- mail"},  // a surrogate pair
      {"&&", "&-&-"},
      {"", ""},
  };
  for (const auto& [utf8, wire] : cases) {
    auto enc = mutf7_encode(utf8);
    ASSERT_TRUE(enc.ok()) << utf8;
    EXPECT_EQ(*enc, wire) << utf8;
    auto dec = mutf7_decode(wire);
    ASSERT_TRUE(dec.ok()) << wire;
    EXPECT_EQ(*dec, utf8) << wire;
  }
  for (const char* bad : {"&", "&Jjo", "&AGE-", "&2D0-", "&3gA-", "a\x80", "&Jj!-"}) {
    EXPECT_FALSE(mutf7_decode(bad).ok()) << bad;
  }
  // Truncated, overlong, a surrogate, past U+10FFFF, a stray continuation byte.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(mutf7_encode(bad).ok()) << bad;
  }
  // NUL is a character to the encoder; the command encoder refuses it later.
  auto nul = mutf7_encode(std::string("a\0b", 3));
  ASSERT_TRUE(nul.ok());
  EXPECT_EQ(*nul, "a&AAA-b");
}

TEST(ImapCodec, EachStringTakesTheFormItNeeds) {
  struct Case {
    std::string text;
    bool literal_plus;
    std::vector<std::string> wire;
  };
  const std::vector<Case> cases = {
      {"alpha", false, {"X alpha\r\n"}},
      {"two words", false, {"X \"two words\"\r\n"}},
      {"say \"hi\\\"", false, {"X \"say \\\"hi\\\\\\\"\"\r\n"}},
      {"", false, {"X \"\"\r\n"}},
      {"NIL", false, {"X \"NIL\"\r\n"}},
      {"a(b", false, {"X \"a(b\"\r\n"}},
      {"Grüße", false, {"X {7}\r\n", "Grüße\r\n"}},
      {"Grüße", true, {"X {7+}\r\nGrüße\r\n"}},
  };
  for (const auto& k : cases) {
    CommandBuilder b(k.literal_plus);
    b.raw("X ");
    ASSERT_TRUE(b.string(k.text, "text").ok()) << k.text;
    EXPECT_EQ(std::move(b).finish(), k.wire) << k.text;
  }
}

TEST(ImapCodec, LineBreaksAndNulInUserTextAreRefused) {
  for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    CommandBuilder b(true);
    auto r = b.string(bad, "password");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "password must not contain line breaks or NUL characters");
    EXPECT_FALSE(CommandBuilder(true).mailbox(bad).ok());
    EXPECT_FALSE(CommandBuilder(false).literal(bad, "search text").ok());
  }
}

TEST(ImapCodec, UidSetsAreSortedAndCompressed) {
  EXPECT_EQ(uid_set({9, 1, 2, 3, 7, 10, 3}), "1:3,7,9:10");
  EXPECT_EQ(uid_set({5}), "5");
  EXPECT_EQ(uid_set({}), "");
}

}  // namespace
}  // namespace qd::imap
