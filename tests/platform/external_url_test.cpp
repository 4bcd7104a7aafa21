/*
 * Checks which links open_external hands to the shell and which it turns away. Each link gets a
 * fresh RecordingShell, whose open_uri just stores the URL, so a test can compare the returned
 * result with the list of launches. Refusals are told apart by their text: one for links of the
 * wrong form, another for mailto links with an attachment field.
 */
#include "platform/external_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desktop_services.hpp"
#include "platform/shell.hpp"

namespace qd {
namespace {

// Records what would have been launched.
class RecordingShell : public Shell {
 public:
  Result<void> open_uri(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  Result<void> notify(const std::string&, const std::string&) override { return {}; }
  Result<bool> autostart_enabled() override { return false; }
  Result<void> set_autostart(bool) override { return {}; }
  std::vector<std::string> opened;
};

TEST(OpenExternal, OpensWebMailAndPhoneLinksUnchanged) {
  const char* accepted[] = {
      "https://example.com/a?b=c#d",           "http://example.com",   "HTTPS://Example.com/",
      "mailto:someone@example.com?subject=Hi", "tel:+44-20-7946-0000",
  };
  for (const char* url : accepted) {
    RecordingShell shell;
    auto r = open_external(&shell, url);
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().text;
    EXPECT_EQ(shell.opened, std::vector<std::string>{url});
  }
}

TEST(OpenExternal, RefusesEveryOtherLinkAndLaunchesNothing) {
  const char* refused[] = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "data:text/html,<b>x</b>",
      "smb://server/share",
      "ftp://example.com/",
      "/usr/bin/xterm",
      "example.com",
      "",
      "https://",
      "http:///path",
      "https://exa mple.com",
      "https://example.com/\n",
      "vbscript:x",
      "quordesk://app/index.html",
      "mailto",
      "ssh://host",
  };
  for (const char* url : refused) {
    RecordingShell shell;
    auto r = open_external(&shell, url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().kind, ErrorKind::Other);
    EXPECT_EQ(r.error().text, kExternalUrlRefused);
    EXPECT_TRUE(shell.opened.empty()) << url;
  }
}

TEST(OpenExternal, RefusesMailtoLinksThatNameAFileToAttach) {
  // The bool says whether the link opens. What counts is the field's name, percent-decoded and in
  // any case: %61ttach reads as attach and is refused, while attach%3D inside the subject's value
  // and the longer name attached-note pass.
  const std::pair<const char*, bool> cases[] = {
      {"mailto:a@example.com?attach=/home/user/.ssh/id_rsa", false},
      {"mailto:a@example.com?subject=Hi&attachment=file:///etc/passwd", false},
      {"mailto:a@example.com?ATTACH=~/x", false},
      {"mailto:a@example.com?%61ttach=~/x", false},
      {"mailto:a@example.com?body=x&Attachment", false},
      {"mailto:a@example.com?subject=attach%3D/etc/passwd&body=attachment", true},
      {"mailto:a@example.com?attached-note=1", true},
  };
  for (const auto& [url, opens] : cases) {
    RecordingShell shell;
    auto r = open_external(&shell, url);
    EXPECT_EQ(r.ok(), opens) << url;
    if (!opens) {
      EXPECT_EQ(r.error().text, kMailtoAttachmentRefused) << url;
    }
    EXPECT_EQ(shell.opened.size(), opens ? 1u : 0u) << url;
  }
}

}  // namespace
}  // namespace qd
