#include <gtest/gtest.h>

#include "lib/unicode_text.hpp"

namespace qd {
namespace {

TEST(Utf8Encode, EachSequenceLength) {
  struct Case {
    char32_t cp;
    const char* utf8;
  };
  const Case cases[] = {{U'A', "A"},
                        {0x7F, "\x7F"},
                        {0xE9, "\xC3\xA9"},
                        {0x7FF, "\xDF\xBF"},
                        {0x20AC, "\xE2\x82\xAC"},
                        {0xFFFF, "\xEF\xBF\xBF"},
                        {0x1F600, "\xF0\x9F\x98\x80"},
                        {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.cp);
    EXPECT_EQ(out, std::string("x") + c.utf8) << static_cast<std::uint32_t>(c.cp);
    std::string replaced;
    append_utf8_or_replacement(replaced, c.cp);
    EXPECT_EQ(replaced, c.utf8);
  }
}

TEST(Utf8Encode, OutsideValuesBecomeTheReplacementCharacter) {
  for (std::uint32_t cp : {0u, 0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    std::string out;
    append_utf8_or_replacement(out, cp);
    EXPECT_EQ(out, "\xEF\xBF\xBD") << cp;
  }
}

}  // namespace
}  // namespace qd
