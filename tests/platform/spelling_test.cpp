/*
 * Checks how spelling_languages reduces an ordered locale list to language names.
 */
#include "platform/spelling.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

struct Case {
  std::vector<std::string> locale;
  std::vector<std::string> want;
};

TEST(SpellingLanguages, FromTheLocaleElseEnUs) {
  // Entries with an encoding or modifier are dropped, and bare de goes once de_DE is listed, yet
  // pt alone stays.
  const Case cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE"}},
      {{"en_GB.UTF-8", "en_GB", "en", "fr_FR", "fr", "C"}, {"en_GB", "fr_FR"}},
      {{"pt", "C"}, {"pt"}},
      {{"sr_RS@latin", "C.UTF-8", "C", "POSIX"}, {"en_US"}},
      {{}, {"en_US"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spelling_languages(c.locale), c.want);
}

}  // namespace
}  // namespace qd
