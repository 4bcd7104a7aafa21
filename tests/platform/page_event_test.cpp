/*
 * Checks that page_event_script builds a script call whose two arguments, event name and payload,
 * parse back as the JSON that went in. arguments_of undoes the call, so the tests compare values
 * rather than script text.
 */
#include "platform/page_event.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

using OJson = nlohmann::ordered_json;

// The arguments between the call's parentheses, split at the top-level comma.
std::pair<OJson, OJson> arguments_of(const std::string& script) {
  std::string prefix = kPageEmitPrefix;
  EXPECT_EQ(script.rfind(prefix, 0), 0u);
  std::string inner = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  EXPECT_EQ(script.substr(script.size() - 2), ");");
  // This finds the name's closing quote, so comma + 1 keeps it and comma + 3 skips quote, comma
  // and space. A name holding that same sequence would split too early.
  auto comma = inner.find("\", ");
  return {OJson::parse(inner.substr(0, comma + 1)), OJson::parse(inner.substr(comma + 3))};
}

TEST(PageEvent, NameAndPayloadArriveAsWrittenWhateverTheyHold) {
  const std::pair<std::string, OJson> cases[] = {
      {"inbox-updated", nullptr},
      {"search-hits", OJson{{"total", 3}, {"done", false}}},
      {"new-mail",
       OJson{{"account", "a@x"},
             {"count", 1},
             {"items", OJson::array({OJson{{"from", "\"Eve\" <e@x>"},
                                           {"subject", "</script><script>alert(1)</script>"}}})}}},
      {"deep-sync-progress", OJson{{"folder", "Entw\u00fcrfe \u2028 line\u2029sep"}}},
      {"quote\"in'name", OJson("back\\slash\nnew line")},
  };
  for (const auto& [event, payload] : cases) {
    std::string script = page_event_script(event, payload);
    // Read as unsigned, non-ASCII bytes are 0x80 or more; as signed char they would be negative
    // and pass.
    for (unsigned char c : script) ASSERT_LT(c, 0x80) << script;  // no raw separators
    auto [name, body] = arguments_of(script);
    EXPECT_EQ(name, OJson(event));
    EXPECT_EQ(body, payload);
  }
}

TEST(PageEvent, InvalidUtf8IsReplacedNotPassedThrough) {
  std::string script = page_event_script("x", OJson(std::string("bad \xff byte")));
  EXPECT_NE(script.find("\\ufffd"), std::string::npos) << script;
}

}  // namespace
}  // namespace qd
