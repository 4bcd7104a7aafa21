#include "platform/page_request.hpp"

#include <gtest/gtest.h>

namespace qd {
namespace {

using nlohmann::json;

constexpr const char* kToken = "4f1c9a";
constexpr const char* kPage = "quordesk://app/index.html";

TEST(PageRequest, AcceptsTheTopFrameScriptOnTheAppOrigin) {
  auto r = accept_page_request(
      json{{"token", kToken}, {"cmd", "get_setting"}, {"args", {{"key", "k"}}}}, kToken, kPage);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->cmd, "get_setting");
  EXPECT_EQ(r->args, (json{{"key", "k"}}));

  auto no_args = accept_page_request(json{{"token", kToken}, {"cmd", "ping"}}, kToken, kPage);
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, json::object());
}

TEST(PageRequest, RefusesOtherFramesOriginsAndShapes) {
  const json good{{"token", kToken}, {"cmd", "ping"}};
  struct Case {
    const char* what;
    json msg;
    std::optional<std::string_view> uri;
  };
  const Case cases[] = {
      {"no token (a frame without the bridge script)", json{{"cmd", "ping"}}, kPage},
      {"wrong token", json{{"token", "guess"}, {"cmd", "ping"}}, kPage},
      {"token of another type", json{{"token", 1}, {"cmd", "ping"}}, kPage},
      {"remote page in the view", good, "https://example.com/"},
      {"look-alike host", good, "quordesk://app.example.com/index.html"},
      {"other host on the scheme", good, "quordesk://evil/index.html"},
      {"file page", good, "file:///tmp/index.html"},
      {"about:blank", good, "about:blank"},
      {"no page loaded", good, std::nullopt},
      {"not an object", json::array({kToken, "ping"}), kPage},
      {"command not text", json{{"token", kToken}, {"cmd", 5}}, kPage},
      {"no command", json{{"token", kToken}}, kPage},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(accept_page_request(c.msg, kToken, c.uri).ok()) << c.what;
  }
  EXPECT_FALSE(accept_page_request(json{{"token", ""}, {"cmd", "ping"}}, "", kPage).ok())
      << "an empty token is never accepted";
}

TEST(PageRequest, AppOriginMatchesWholeHostOnly) {
  for (const char* ok : {"quordesk://app", "quordesk://app/", "quordesk://app/a/b?c#d"})
    EXPECT_TRUE(is_app_uri(ok)) << ok;
  for (const char* bad : {"quordesk://apps/", "quordesk://app.x/", "quordesk://ap", "http://app/",
                          "", "xquordesk://app/"})
    EXPECT_FALSE(is_app_uri(bad)) << bad;
}

}  // namespace
}  // namespace qd
