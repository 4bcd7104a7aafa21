// Panics: the report's format, panics in detached tasks, std::terminate and fatal signals.
#include "lib/panic.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <regex>
#include <thread>

#include "lib/runtime.hpp"
#include "store/store_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using test::read_file;

// Points APPDATA at a temporary folder of the test's own, so lines written to the log land where
// log() looks and do not mix with those of another test.
class PanicLog : public ::testing::Test {
 protected:
  std::filesystem::path log() const {
    return dir_.path() / "com.quordesk.app" / "durideda-debug.log";
  }
  // Waits (up to a generous bound) until the log holds `needle`; returns the log text.
  std::string wait_for_log(const std::string& needle) const {
    // 1000 tries 10 ms apart give about ten seconds. On a timeout the text is returned all the
    // same, so the caller's own check fails and can print it.
    for (int i = 0; i < 1000; ++i) {
      std::string text = read_file(log());
      if (text.find(needle) != std::string::npos) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(log());
  }

  // Must be declared before appdata_, whose initialiser reads its path. Members are destroyed in
  // reverse order, so the folder object also outlives the variable that points to it.
  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
};

// Builds the location as reports write it, closing colon included, for example "a.cpp:12:5:".
std::string where(const std::source_location& l) {
  return std::string(l.file_name()) + ":" + std::to_string(l.line()) + ":" +
         std::to_string(l.column()) + ":";
}

TEST(PanicReport, LocationThenTheMessageOnItsOwnLine) {
  const auto here = std::source_location::current();
  const std::string msg = "index out of bounds";
  EXPECT_EQ(panic_report(here, &msg), "panicked at " + where(here) + "\nindex out of bounds");
  // Without a message the report stops at the location's colon, with no newline after it.
  EXPECT_EQ(panic_report(here, nullptr), "panicked at " + where(here));
}

TEST(PanicReport, PanicCarriesTheCallersLocation) {
  unsigned line = 0;
  try {
    // Takes the line number of the panic call, which must stay directly below: a line put between
    // the two breaks the comparison with p.where().
    line = std::source_location::current().line() + 1;
    panic("boom");
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "boom");
    EXPECT_STREQ(p.where().file_name(), std::source_location::current().file_name());
    EXPECT_EQ(p.where().line(), line);
    // A Panic's own location wins: the fallback passed here names a different line and must not
    // appear in the report.
    EXPECT_EQ(panic_report_for(std::current_exception(), std::source_location::current()),
              "panicked at " + where(p.where()) + "\nboom");
  }
  EXPECT_NE(line, 0u);
}

TEST(PanicReport, ForeignExceptionsUseTheFallbackLocation) {
  const auto fallback = std::source_location::current();
  // Has no what() to quote, so like the int 42 below it is reported by location alone, while the
  // runtime_error's text follows on a second line.
  struct NotAnException {};
  const std::vector<std::pair<std::exception_ptr, std::string>> cases = {
      {std::make_exception_ptr(std::runtime_error("disk on fire")),
       "panicked at " + where(fallback) + "\ndisk on fire"},
      {std::make_exception_ptr(NotAnException{}), "panicked at " + where(fallback)},
      {std::make_exception_ptr(42), "panicked at " + where(fallback)},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(panic_report_for(e, fallback), want);
}

TEST_F(PanicLog, LogPanicWritesOnePrefixedLine) {
  const auto here = std::source_location::current();
  log_panic(std::make_exception_ptr(Panic("bad state", here)), here);
  const std::string text = read_file(log());
  // Matching the whole text instead of searching it also proves that the log holds this one entry
  // and nothing else.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("[0-9]+ PANIC: panicked at .*panic_test\\.cpp:[0-9]+:[0-9]+:\nbad state\n")))
      << text;
}

// Coroutine lambdas take what they use as parameters: captures would dangle once the
// lambda object is gone.
rt::Task<void> panicking_task(unsigned* line) {
  // The assignment and the panic after this wait must stay on neighbouring lines, since *line is
  // computed as its own line plus one.
  co_await rt::sleep_for(std::chrono::milliseconds(1));
  *line = std::source_location::current().line() + 1;
  panic("task failed");
}

// Waits 0, 1 or 2 ms depending on i, then doubles it on the blocking pool: i = 5 waits 2 ms and
// delivers 10. The promise must stay alive until set_value has run.
rt::Task<void> doubling_task(int i, std::promise<int>* done) {
  co_await rt::sleep_for(std::chrono::milliseconds(i % 3));
  const int v = co_await rt::blocking([i] { return i * 2; });
  done->set_value(v);
}

TEST_F(PanicLog, PanicInADetachedTaskIsLoggedAndTheRunTimeKeepsServing) {
  unsigned line = 0;
  rt::spawn(panicking_task(&line));
  // The task sets `line` before it panics, so the value is read only once the message has reached
  // the log.
  const std::string text = wait_for_log("task failed");
  EXPECT_TRUE(std::regex_search(text, std::regex("[0-9]+ PANIC: panicked at .*panic_test\\.cpp:" +
                                                 std::to_string(line) + ":[0-9]+:\ntask failed\n")))
      << text;

  // Other tasks still run, with timers and the blocking pool.
  std::vector<std::promise<int>> done(16);
  for (int i = 0; i < 16; ++i) rt::spawn(doubling_task(i, &done[static_cast<std::size_t>(i)]));
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(done[static_cast<std::size_t>(i)].get_future().get(), i * 2);
}

rt::Task<void> throwing_task() {
  co_await rt::sleep_for(std::chrono::milliseconds(0));
  throw std::out_of_range("no such row");
}

TEST_F(PanicLog, ExceptionEscapingATaskIsLoggedAtTheSpawnSite) {
  // Must sit directly above the spawn call. An out_of_range carries no location, so the report
  // falls back to the place where the task was spawned.
  const auto spawn_line = std::source_location::current().line() + 1;
  rt::spawn(throwing_task());
  const std::string text = wait_for_log("no such row");
  EXPECT_NE(text.find("panic_test.cpp:" + std::to_string(spawn_line) + ":"), std::string::npos)
      << text;
  EXPECT_NE(text.find("PANIC: panicked at "), std::string::npos);
}

// The process-ending paths run in a child process (a death test) and leave their line in the
// log of this test's folder.
class FatalPath : public PanicLog {
 protected:
  // "fast" forks without exec, so the child keeps this test's folder.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// An exception cannot leave a noexcept function: std::terminate is called instead, with the Panic
// still available as the current exception for the report.
[[noreturn]] void throw_through_noexcept() noexcept {
  panic("invariant broken in noexcept code");
}

// The hooks are installed inside the EXPECT_EXIT statement, so only the forked child gets them.
// The parent then reads the log the child left behind.
TEST_F(FatalPath, TerminateWithAPanicLogsItsReport) {
  EXPECT_EXIT(
      {
        install_panic_hooks();
        throw_through_noexcept();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // One entry holds two newlines, one after the location and one after the message, hence the
  // count of 2 below.
  const std::string text = read_file(log());
  EXPECT_TRUE(std::regex_search(
      text, std::regex("PANIC: panicked at .*panic_test\\.cpp:[0-9]+:[0-9]+:\ninvariant broken in "
                       "noexcept code\n")))
      << text;
  // Exactly one line: the abort that follows is not reported again.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

TEST_F(FatalPath, TerminateWithoutAnExceptionLogsToo) {
  EXPECT_EXIT(
      {
        install_panic_hooks();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_NE(read_file(log()).find(" PANIC: panicked at "), std::string::npos);
}

// Recurses until the stack is gone (no stack holds this many frames); the frame's array keeps
// it from becoming a loop.
volatile long g_frames_to_go = 1L << 40;

// At 256 bytes or more a frame, 2^40 frames would need at least 2^48 bytes. The limit is volatile,
// so the compiler cannot assume its value, and the addition after the call leaves work for each
// frame to return to.
long overflow_stack(long n) {
  volatile char frame[256];
  frame[n % 256] = static_cast<char>(n);
  if (n >= g_frames_to_go) return n;
  return overflow_stack(n + 1) + frame[(n + 1) % 256];
}

// A signal handler normally runs on the interrupted thread's stack, which has no room left here,
// so the line can only be written if the handler has a stack of its own.
TEST_F(FatalPath, StackOverflowStillWritesItsPanicLine) {
  EXPECT_EXIT(
      {
        install_panic_hooks();
        overflow_stack(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string text = read_file(log());
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]+ PANIC: fatal signal SIGSEGV\n"))) << text;
}

struct SignalCase {
  int sig;
  const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in SignalCase's namespace.
// Failures then show the signal's name instead of raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class FatalSignal : public FatalPath, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FatalSignal, WritesOnePanicLineAndEndsWithTheSignal) {
  const auto& p = GetParam();
  EXPECT_EXIT(
      {
        install_panic_hooks();
        if (p.sig == SIGSEGV) {
          // A SIGSEGV case is meant to end at the store below; the raise after it serves the other
          // signals.
          volatile int* null = nullptr;
          *null = 1;  // a real fault, not a raised signal
        }
        std::raise(p.sig);
      },
      ::testing::KilledBySignal(p.sig), "");
  const std::string text = read_file(log());
  EXPECT_TRUE(std::regex_match(
      text, std::regex(std::string("[0-9]+ PANIC: fatal signal ") + p.name + "\n")))
      << text;
}

// SIGABRT is raised directly here and gets its own line, unlike the abort that follows
// std::terminate, which adds nothing to the report already written.
INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal,
                         ::testing::Values(SignalCase{SIGSEGV, "SIGSEGV"},
                                           SignalCase{SIGABRT, "SIGABRT"},
                                           SignalCase{SIGBUS, "SIGBUS"},
                                           SignalCase{SIGFPE, "SIGFPE"},
                                           SignalCase{SIGILL, "SIGILL"}));

}  // namespace
}  // namespace qd
