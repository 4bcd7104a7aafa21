// Links followed in a message body open outside only as web and mail addresses.
#include <gtest/gtest.h>

#include "gui/link_policy.hpp"

namespace qd {
namespace {

TEST(LinkPolicy, OnlyWebAndMailAddressesLeave) {
  struct Case {
    const char* uri;
    bool opens;
  };
  for (const Case& c :
       {Case{"https://example.com/offer?id=7", true}, Case{"http://example.com", true},
        Case{"HTTPS://EXAMPLE.COM", true}, Case{"mailto:a@example.com", true},
        Case{"MailTo:a@example.com", true}, Case{"file:///etc/passwd", false},
        Case{"quordesk://app/x", false}, Case{"tel:123", false}, Case{"javascript:alert(1)", false},
        Case{"about:srcdoc#top", false}, Case{"data:text/html,x", false}, Case{"http", false},
        Case{"", false}, Case{" https://example.com", false}, Case{"httpx://example.com", false}}) {
    EXPECT_EQ(link_opens_outside(c.uri), c.opens) << c.uri;
  }
}

}  // namespace
}  // namespace qd
