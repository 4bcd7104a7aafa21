// The first window on screens of every size: its wish where it fits, the work area where it
// does not, never below the least size.
#include <gtest/gtest.h>

#include "gui/window_fit.hpp"

namespace qd {
namespace {

TEST(WindowFit, FitsTheWorkAreaItOpensOn) {
  struct Case {
    int work_w, work_h;
    int w, h;
    bool maximize;
  };
  for (const Case& c : {
           Case{1920, 1050, 1320, 860, false},  // roomy: the wish
           Case{1320, 860, 1320, 860, false},   // exactly the wish
           Case{1280, 800, 1280, 800, true},    // the walk's screen: Send stays on it
           Case{1280, 773, 1280, 773, true},    // 800 high less a panel
           Case{1600, 768, 1320, 768, true},    // wide but low
           Case{1024, 1200, 1024, 860, true},   // narrow but tall
           Case{940, 600, 940, 600, true},      // the least size
           Case{800, 560, 940, 600, true},      // smaller still: never below it
           Case{0, 0, 1320, 860, false},        // no work area known: the wish
           Case{-1, 900, 1320, 860, false},
       }) {
    SCOPED_TRACE(std::to_string(c.work_w) + "x" + std::to_string(c.work_h));
    const WindowFit fit = first_window_fit(c.work_w, c.work_h);
    EXPECT_EQ(fit.width, c.w);
    EXPECT_EQ(fit.height, c.h);
    EXPECT_EQ(fit.maximize, c.maximize);
  }
}

}  // namespace
}  // namespace qd
