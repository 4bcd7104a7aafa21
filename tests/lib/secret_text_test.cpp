// Secrets taken out of texts that quote a request, in each form a quote may write them.
#include "lib/secret_text.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(SecretText, EveryWrittenFormIsHidden) {
  const std::string pw = "p\"w/\u00f6\\1 &";
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"raw " + pw + " end", "raw [hidden] end"},
      // JSON string escapes, with non-ASCII as is or as \u, "/" as is or escaped.
      {R"(json "p\"w/ö\\1 &")", R"(json "[hidden]")"},
      {R"(json "p\"w/\u00f6\\1 &")", R"(json "[hidden]")"},
      {R"(json "p\"w\/\u00f6\\1 &")", R"(json "[hidden]")"},
      // A request's JSON quoted inside the service's own JSON string.
      {R"(twice "{\"password\":\"p\\\"w/\u00f6\\\\1 &\"}")",
       R"(twice "{\"password\":\"[hidden]\"}")"},
      {R"(twice "p\\\"w/ö\\\\1 &")", R"(twice "[hidden]")"},
      {"form p%22w%2F%C3%B6%5C1%20%26", "form [hidden]"},
      {"both " + pw + " and " + pw, "both [hidden] and [hidden]"},
      {"nothing here", "nothing here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_secrets(c.text, {"", pw}), c.shown);
  }
  EXPECT_EQ(without_secrets("key sk-1", {"sk-1"}, "[key]"), "key [key]");
  // A blank secret hides nothing; a secret inside the marker leaves it readable.
  EXPECT_EQ(without_secrets("a b", {" ", ""}), "a b");
  EXPECT_EQ(without_secrets("hid hid", {"hid"}), "[hidden] [hidden]");
}

}  // namespace
}  // namespace qd
