// The window lets a WebDriver session in only when QD_AUTOMATION is exactly "1", and only
// then are the other test switches read.
#include <gtest/gtest.h>

#include <map>

#include "gui/automation.hpp"

namespace qd {
namespace {

TEST(AutomationSwitch, OnOnlyForExactlyOne) {
  struct Case {
    const char* value;
    bool on;
  };
  // The value must match as a whole: "11" and "1 " rule out a prefix match, " 1" rules out
  // trimming, and nullptr stands for an unset variable.
  for (const Case& c : {Case{"1", true}, Case{nullptr, false}, Case{"", false}, Case{"0", false},
                        Case{"true", false}, Case{"yes", false}, Case{" 1", false},
                        Case{"1 ", false}, Case{"11", false}}) {
    // Streaming a null const char* is undefined, so the unset case prints a word instead.
    EXPECT_EQ(automation_requested(c.value), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(AutomationSwitch, ConnectToAndWorkerPeriodAreReadOnlyUnderAutomation) {
  using Env = std::map<std::string, std::string>;
  // The double and the trailing comma leave empty pieces: four pieces, of which two are entries.
  const std::string two =
      "api.example.test:443:127.0.0.1:4443,,api.example.test:80:127.0.0.1:8080,";
  struct Case {
    const char* what;
    Env env;
    std::vector<std::string> connect_to;
    long period_ms;  // 0: the default worker
    // Names of variables that were set but refused. An unset variable is not listed, and without
    // automation nothing is listed, since nothing is read.
    std::vector<std::string> unreadable;
  };
  const std::vector<std::string> entries{"api.example.test:443:127.0.0.1:4443",
                                         "api.example.test:80:127.0.0.1:8080"};
  // The period must be plain digits from 1 to 86,400,000, one day in milliseconds; one more is
  // refused. The overflow row does not fit in 64 bits and must be refused rather than wrapped or
  // clamped. "neither" and "empty" differ: an unset period is fine, an empty one is reported.
  const Case cases[] = {
      {"no automation", {{"QD_CONNECT_TO", two}, {"QD_WORKER_PERIOD_MS", "50"}}, {}, 0, {}},
      {"automation not exactly 1",
       {{"QD_AUTOMATION", "true"}, {"QD_CONNECT_TO", two}, {"QD_WORKER_PERIOD_MS", "50"}},
       {},
       0,
       {}},
      {"both",
       {{"QD_AUTOMATION", "1"}, {"QD_CONNECT_TO", two}, {"QD_WORKER_PERIOD_MS", "50"}},
       entries,
       50,
       {}},
      {"neither", {{"QD_AUTOMATION", "1"}}, {}, 0, {}},
      {"a day", {{"QD_AUTOMATION", "1"}, {"QD_WORKER_PERIOD_MS", "86400000"}}, {}, 86'400'000, {}},
      {"zero",
       {{"QD_AUTOMATION", "1"}, {"QD_WORKER_PERIOD_MS", "0"}},
       {},
       0,
       {"QD_WORKER_PERIOD_MS"}},
      {"negative",
       {{"QD_AUTOMATION", "1"}, {"QD_WORKER_PERIOD_MS", "-5"}},
       {},
       0,
       {"QD_WORKER_PERIOD_MS"}},
      {"plus sign",
       {{"QD_AUTOMATION", "1"}, {"QD_WORKER_PERIOD_MS", "+5"}},
       {},
       0,
       {"QD_WORKER_PERIOD_MS"}},
      {"unit",
       {{"QD_AUTOMATION", "1"}, {"QD_WORKER_PERIOD_MS", "50ms"}},
       {},
       0,
       {"QD_WORKER_PERIOD_MS"}},
      {"empty",
       {{"QD_AUTOMATION", "1"}, {"QD_WORKER_PERIOD_MS", ""}},
       {},
       0,
       {"QD_WORKER_PERIOD_MS"}},
      {"over a day",
       {{"QD_AUTOMATION", "1"}, {"QD_WORKER_PERIOD_MS", "86400001"}},
       {},
       0,
       {"QD_WORKER_PERIOD_MS"}},
      {"overflow",
       {{"QD_AUTOMATION", "1"}, {"QD_WORKER_PERIOD_MS", "99999999999999999999"}},
       {},
       0,
       {"QD_WORKER_PERIOD_MS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lookup is passed in, so the cases never touch the process environment. The returned
    // pointers stay valid because the table outlives the call.
    const auto s = automation_switches([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(s.connect_to, c.connect_to);
    // A refused period leaves the worker unset, the same as no period at all; only the unreadable
    // list tells them apart.
    if (c.period_ms == 0) {
      EXPECT_FALSE(s.worker.has_value());
    } else {
      ASSERT_TRUE(s.worker.has_value());
      // One number sets both the first pause and the repeat, so 50 means a first run after 50 ms
      // and not after the default delay.
      EXPECT_EQ(s.worker->first_delay.count(), c.period_ms);
      EXPECT_EQ(s.worker->period.count(), c.period_ms);
    }
    EXPECT_EQ(s.unreadable, c.unreadable);
  }
}

}  // namespace
}  // namespace qd
