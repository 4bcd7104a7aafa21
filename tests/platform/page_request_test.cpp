/*
 * Checks the gate between page scripts and commands. accept_page_request takes a message, the
 * expected token and the address of the loaded page, and returns the command with parsed arguments
 * or an error; is_app_uri and navigation_allowed are tested alone as the address rules. The sender
 * is judged before the arguments, so a foreign page gets the general refusal even when its
 * arguments are unreadable too.
 */
#include "platform/page_request.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

using nlohmann::json;

constexpr const char* kToken = "4f1c9a";
constexpr const char* kPage = "quordesk://app/index.html";

PageMessage message(std::optional<std::string> token, std::optional<std::string> cmd,
                    std::optional<std::string> args = std::nullopt) {
  return PageMessage{std::move(token), std::move(cmd), std::move(args)};
}

TEST(PageRequest, AcceptsTheTopFrameScriptOnTheAppOrigin) {
  auto r = accept_page_request(message(kToken, "get_setting", R"({"key":"k"})"), kToken, kPage);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->cmd, "get_setting");
  EXPECT_EQ(r->args, (json{{"key", "k"}}));

  // Absent arguments and the JSON text null both come out as an empty object, so a handler sees
  // one shape for both.
  for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("null")}) {
    auto no_args = accept_page_request(message(kToken, "ping", none), kToken, kPage);
    ASSERT_TRUE(no_args.ok());
    EXPECT_EQ(no_args->args, json::object());
  }
}

TEST(PageRequest, RefusesOtherFramesOriginsAndShapes) {
  const PageMessage good = message(kToken, "ping");
  struct Case {
    const char* what;
    PageMessage msg;
    std::optional<std::string_view> uri;
  };
  // Each case spoils either the token or the address and leaves the other good, so a single failed
  // check must be enough to refuse.
  const Case cases[] = {
      {"no token (a frame without the bridge script)", message(std::nullopt, "ping"), kPage},
      {"wrong token", message("guess", "ping"), kPage},
      {"remote page in the view", good, "https://example.com/"},
      {"look-alike host", good, "quordesk://app.example.com/index.html"},
      {"other host on the scheme", good, "quordesk://evil/index.html"},
      {"file page", good, "file:///tmp/index.html"},
      {"about:blank", good, "about:blank"},
      {"no page loaded", good, std::nullopt},
      // A foreign sender is refused before its arguments are looked at.
      {"wrong token with unreadable arguments", message("guess", "ping", "[[[\"\\ud83d\"]]]"),
       kPage},
  };
  for (const auto& c : cases) {
    auto r = accept_page_request(c.msg, kToken, c.uri);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().text, kPageRefusedText) << c.what;
  }
  // The token and page are right here; the missing command alone makes it fail.
  EXPECT_FALSE(accept_page_request(message(kToken, std::nullopt), kToken, kPage).ok());
  // Both tokens are empty, so a plain equality test would let this one through.
  EXPECT_FALSE(accept_page_request(message("", "ping"), "", kPage).ok())
      << "an empty token is never accepted";
}

// The application page's own arguments that cannot be read are an argument error, never the
// refusal meant for foreign pages.
TEST(PageRequest, UnreadableArgumentsOfTheAppPageAreAnArgumentError) {
  // Both deep cases have balanced brackets, so depth alone refuses them. In the last, the object
  // adds a level to 129 arrays, making 130 against the limit of 128.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"body":"cut \ud83d"})", "not valid JSON text"},  // text cut inside an emoji
      {R"({"body":"\udc00 alone"})", "not valid JSON text"},
      {"{\"body\":", "not valid JSON text"},
      {std::string(30000, '[') + std::string(30000, ']'), "nested deeper than 128 levels"},
      {"{\"a\":" + std::string(129, '[') + std::string(129, ']') + "}",
       "nested deeper than 128 levels"},
  };
  for (const auto& [args, cause] : cases) {
    auto r = accept_page_request(message(kToken, "save_draft", args), kToken, kPage);
    ASSERT_FALSE(r.ok()) << args.substr(0, 40);
    EXPECT_EQ(r.error().text, std::string("invalid args for command `save_draft`: ") + cause);
  }
  // The two escapes form a surrogate pair that joins into one character, U+1F600, stored as four
  // UTF-8 bytes.
  auto paired = accept_page_request(message(kToken, "save_draft", R"({"body":"\ud83d\ude00"})"),
                                    kToken, kPage);
  ASSERT_TRUE(paired.ok());
  EXPECT_EQ(paired->args["body"], "\xF0\x9F\x98\x80");
}

TEST(PageRequest, AppOriginMatchesWholeHostOnly) {
  // The host must end at a slash or at the end of the text: app alone passes, while apps and app.x
  // merely begin the same.
  for (const char* ok : {"quordesk://app", "quordesk://app/", "quordesk://app/a/b?c#d"})
    EXPECT_TRUE(is_app_uri(ok)) << ok;
  for (const char* bad : {"quordesk://apps/", "quordesk://app.x/", "quordesk://ap", "http://app/",
                          "", "xquordesk://app/"})
    EXPECT_FALSE(is_app_uri(bad)) << bad;
}

TEST(PageRequest, FramesMayLoadTheAppAndInlineBodiesOnly) {
  for (const char* ok : {"quordesk://app/index.html", "about:srcdoc"})
    EXPECT_TRUE(navigation_allowed(ok)) << ok;
  // about:srcdoc has to match exactly; a fragment or one more letter is enough to be refused.
  for (const char* bad : {"about:blank", "about:srcdoc#x", "about:srcdocx", "https://example.com/",
                          "file:///etc/passwd", "data:text/html,x", "javascript:1", ""})
    EXPECT_FALSE(navigation_allowed(bad)) << bad;
}

}  // namespace
}  // namespace qd
