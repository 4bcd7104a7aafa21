// The debug log: where it lands, the line format, file modes and the throttle.
#include "lib/debug_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <regex>

#include "lib/clock.hpp"
#include "store/store_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::log_messages;
using test::read_file;

// The tests write through the real log functions into a temp folder chosen by environment
// variables, then read the file back. They cover the choice of folder, the line format and file
// modes, writing from several threads, and the cutting of long entries. The throttle is tested
// first as a plain function on an entry and a given time, so an hour passes without waiting, and
// then through the log with a tag for each kind of message.
struct LocationCase {
  const char* appdata;  // relative to the temp folder; nullptr = unset
  const char* xdg;
  const char* home;
  const char* expected;  // where the log lands, relative to the temp folder
};

void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << "log in " << c.expected;
}

class LogLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LogLocation, FollowsAppdataElseTheXdgDataFolder) {
  const auto& p = GetParam();
  test::TempDir dir;
  // Null and empty both give an empty string here; the difference between an unset and an empty
  // variable is made below, where null is passed on as null.
  auto at = [&](const char* rel) -> std::string {
    return rel && *rel ? (dir.path() / rel).string() : std::string();
  };
  const std::string a = at(p.appdata), x = at(p.xdg), h = at(p.home);
  test::ScopedEnv appdata("APPDATA", p.appdata ? a.c_str() : nullptr);
  test::ScopedEnv xdg("XDG_DATA_HOME", p.xdg ? x.c_str() : nullptr);
  test::ScopedEnv home("HOME", p.home ? h.c_str() : nullptr);

  debug_log("hello");
  const auto file = dir.path() / p.expected / "com.quordesk.app" / "durideda-debug.log";
  EXPECT_EQ(log_messages(file), std::vector<std::string>{"hello"});
  ASSERT_TRUE(debug_log_path().has_value());
  EXPECT_EQ(*debug_log_path(), file);
}

// In the last row APPDATA is set but empty and must count as unset, so the log goes to the XDG
// folder. The third row has HOME alone and falls back to .local/share below it.
INSTANTIATE_TEST_SUITE_P(Env, LogLocation,
                         ::testing::Values(LocationCase{"roaming", "xdg", "home", "roaming"},
                                           LocationCase{nullptr, "xdg", "home", "xdg"},
                                           LocationCase{nullptr, nullptr, "home",
                                                        "home/.local/share"},
                                           LocationCase{"", "xdg", "home", "xdg"}));

class DebugLog : public ::testing::Test {
 protected:
  std::filesystem::path log() const {
    return dir_.path() / "com.quordesk.app" / "durideda-debug.log";
  }
  test::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this one needs the
  // folder's path.
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
};

TEST_F(DebugLog, LinesAreSecondsBlankMessageLineFeed) {
  const auto before = unix_now();
  debug_log("first");
  debug_log("");
  debug_log("two\nlines");
  const auto after = unix_now();

  const std::string text = read_file(log());
  std::smatch m;
  // The whole file has to match. An empty message still leaves the blank after the seconds, and a
  // line feed inside a message is written as it is, so the third entry covers two physical lines.
  ASSERT_TRUE(
      std::regex_match(text, m, std::regex("([0-9]+) first\n([0-9]+) \n([0-9]+) two\nlines\n")))
      << text;
  for (int i = 1; i <= 3; ++i) {
    const auto t = std::stoll(m[i].str());
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
  }
}

TEST_F(DebugLog, CreatesMissingFoldersPrivateAndTheFileOwnerOnly) {
  debug_log("x");
  struct stat st {};
  ASSERT_EQ(::stat(log().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DebugLog, AppendsAndNeverTruncates) {
  std::filesystem::create_directories(log().parent_path());
  { std::ofstream(log()) << "1700000000 older\n"; }
  debug_log("new");
  EXPECT_EQ(log_messages(log()), (std::vector<std::string>{"older", "new"}));
}

TEST_F(DebugLog, UnwritableLocationIsIgnored) {
  // A file where the folder should be: nothing is written, the caller goes on.
  { std::ofstream(dir_.path() / "com.quordesk.app") << "x"; }
  const auto blocker = dir_.path() / "com.quordesk.app";
  debug_log("lost");
  debug_log_dedup("unwritable-tag", "lost");
  EXPECT_EQ(read_file(blocker), "x");
  // The blocker is still the only entry in the temp folder, so the lost lines were not written
  // elsewhere in it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);

  // Once the folder can be made, the next line lands.
  std::filesystem::remove(blocker);
  // The earlier failure must not switch logging off for the rest of the process.
  debug_log("found");
  EXPECT_EQ(log_messages(log()), std::vector<std::string>{"found"});
}

TEST_F(DebugLog, ConcurrentWritersGiveWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // The long run of x makes a line broken up by another writer fail the pattern below. Eight
      // threads with 100 lines each give the 800 expected.
      for (int i = 0; i < 100; ++i)
        debug_log("writer " + std::to_string(t) + " line " + std::string(200, 'x'));
    });
  for (auto& th : threads) th.join();
  auto lines = log_messages(log());
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines)
    ASSERT_TRUE(std::regex_match(l, std::regex("writer [0-7] line x{200}"))) << l;
}

TEST_F(DebugLog, AnEntryIsCutToItsLimitOnACharacterBoundary) {
  const std::size_t limit = kDebugLogEntryLimit;
  std::string umlauts = "a";  // two-byte letters from an odd offset: the cut falls inside one
  while (umlauts.size() < limit + 10) umlauts += "ä";
  // The longest text of whole letters that leaves room for the ellipsis, which takes three bytes
  // in UTF-8. It ends up at limit - 3 bytes or one byte less, depending on where a two-byte letter
  // ends.
  std::string fitting = "a";
  while (fitting.size() + 2 <= limit - 3) fitting += "ä";
  struct Case {
    std::string message;
    std::string logged;
  };
  // An entry of exactly the limit stays whole. One byte more and it is cut to limit - 3 bytes plus
  // the ellipsis, which is the limit again.
  const Case cases[] = {
      {std::string(limit, 'x'), std::string(limit, 'x')},
      {std::string(limit + 1, 'x'), std::string(limit - 3, 'x') + "…"},
      {std::string(10 << 20, 'y'), std::string(limit - 3, 'y') + "…"},
      {umlauts, fitting + "…"},
  };
  for (const auto& c : cases) debug_log(c.message);
  const auto lines = log_messages(log());
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], cases[i].logged) << "case " << i;
    // The limit counts bytes of the message with the ellipsis, but without the seconds in front.
    EXPECT_LE(lines[i].size(), limit);
  }
}

// ---- throttle ----

const auto t0 = std::chrono::steady_clock::time_point(1000h);

TEST(LogThrottle, RepeatsWithinTheHourAreCountedAndReportedWithTheNextLine) {
  std::optional<LogThrottleEntry> e;
  EXPECT_EQ(log_throttle_apply(e, "m", t0), "m");
  // These are 49 repeats, from 60 s to 2940 s. The one at 3599 s is the 50th, and at 3600 s the
  // hour is over, so the line is written with that count.
  for (int i = 1; i < 50; ++i) EXPECT_EQ(log_throttle_apply(e, "m", t0 + i * 60s), std::nullopt);
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 3599s), std::nullopt);
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 3600s), "m (and 50 identical since the last one)");
  // The window now runs from that line.
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 7199s), std::nullopt);
  // Measured from the line at 3600 s, 7199 s is still inside the hour and 7200 s is not, hence one
  // suppressed repeat.
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 7200s), "m (and 1 identical since the last one)");
}

TEST(LogThrottle, RareRepeatsCarryAZeroCount) {
  std::optional<LogThrottleEntry> e;
  EXPECT_EQ(log_throttle_apply(e, "m", t0), "m");
  // The suffix marks a repeat of the last message even if nothing was held back in between.
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 2h), "m (and 0 identical since the last one)");
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 4h), "m (and 0 identical since the last one)");
}

TEST(LogThrottle, AnotherMessageResetsTheEntryAndDropsTheCount) {
  std::optional<LogThrottleEntry> e;
  // Each message differs from the one before, so all six are written at once and without a suffix.
  for (int i = 0; i < 6; ++i) {
    const char* m = i % 2 ? "b" : "a";
    EXPECT_EQ(log_throttle_apply(e, m, t0 + i * 1s), m);
  }
  // The last line written was b at 5 s, so this b is held back and counted. The a that follows
  // replaces the entry, and that count is never reported.
  EXPECT_EQ(log_throttle_apply(e, "b", t0 + 10s), std::nullopt);
  EXPECT_EQ(log_throttle_apply(e, "a", t0 + 11s), "a");
  EXPECT_EQ(log_throttle_apply(e, "a", t0 + 11s + 3600s), "a (and 0 identical since the last one)");
}

TEST(LogThrottle, ClockGoingBackwardsWritesNothing) {
  std::optional<LogThrottleEntry> e;
  EXPECT_EQ(log_throttle_apply(e, "m", t0), "m");
  // A time before the last line counts as inside the hour: the repeat is held back and counted,
  // and the start of the window stays at t0, so the line at one hour is due.
  EXPECT_EQ(log_throttle_apply(e, "m", t0 - 5h), std::nullopt);
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 1h), "m (and 1 identical since the last one)");
}

TEST(LogThrottle, CountSaturates) {
  std::optional<LogThrottleEntry> e;
  ASSERT_EQ(log_throttle_apply(e, "m", t0), "m");
  // Starting one below the maximum, the first repeat reaches it and the second must leave it
  // there; wrapping round would report 0.
  e->suppressed = std::numeric_limits<std::uint32_t>::max() - 1;
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 1s), std::nullopt);
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 2s), std::nullopt);
  EXPECT_EQ(e->suppressed, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(log_throttle_apply(e, "m", t0 + 1h), "m (and 4294967295 identical since the last one)");
}

// The throttle map lives as long as the process: every run of a test takes fresh tags.
std::string fresh_tag(const char* base) {
  static std::atomic<int> n{0};
  return std::string(base) + "-" + std::to_string(++n);
}

TEST_F(DebugLog, DedupThrottlesPerTagAndWritesThroughTheLog) {
  const std::string a = fresh_tag("dedup-a"), b = fresh_tag("dedup-b");
  debug_log_dedup_at(a, "update check failed: timeout", t0);
  debug_log_dedup_at(b, "update check failed: timeout", t0);
  // The 49 repeats under a and the single one under b are counted apart, so the line at 3600 s
  // reports 49 and not 50.
  for (int i = 1; i <= 49; ++i) debug_log_dedup_at(a, "update check failed: timeout", t0 + i * 1s);
  debug_log_dedup_at(b, "update check failed: timeout", t0 + 10s);
  debug_log_dedup_at(a, "update check failed: timeout", t0 + 3600s);
  // The tag is not part of the line, so the first entries of a and b look the same.
  EXPECT_EQ(log_messages(log()),
            (std::vector<std::string>{
                "update check failed: timeout", "update check failed: timeout",
                "update check failed: timeout (and 49 identical since the last one)"}));
}

TEST_F(DebugLog, DedupWithTheRealClockWritesTheFirstOccurrence) {
  const std::string tag = fresh_tag("dedup-real");
  debug_log_dedup(tag, "fts search fell back to LIKE: x");
  // This repeat follows at once, well inside the hour, and must not be written.
  debug_log_dedup(tag, "fts search fell back to LIKE: x");
  EXPECT_EQ(log_messages(log()), std::vector<std::string>{"fts search fell back to LIKE: x"});
}

}  // namespace
}  // namespace qd
