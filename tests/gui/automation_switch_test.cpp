// The window lets a WebDriver session in only when QD_AUTOMATION is exactly "1".
#include <gtest/gtest.h>

#include "gui/automation.hpp"

namespace qd {
namespace {

TEST(AutomationSwitch, OnOnlyForExactlyOne) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const Case& c : {Case{"1", true}, Case{nullptr, false}, Case{"", false}, Case{"0", false},
                        Case{"true", false}, Case{"yes", false}, Case{" 1", false},
                        Case{"1 ", false}, Case{"11", false}}) {
    EXPECT_EQ(automation_requested(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace qd
