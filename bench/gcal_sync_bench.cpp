// gcal_sync over many large pages of many calendars against the tests' Google fake, into a
// real store: the peak memory one run adds to the process (resident high-water mark over
// what it held before), and the longest wait of another store user that asks for the lock
// every few milliseconds while the run goes on.
//
//   build/gcal_sync_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "integrations/gcal/gcal_keychain.hpp"
#include "integrations/gcal/gcal_sync.hpp"
#include "integrations/gcal/gcal_time.hpp"
#include "store/setup_store.hpp"
#include "support/http_fake.hpp"
#include "support/run_task.hpp"

namespace {

using namespace qd;
using nlohmann::json;
namespace fs = std::filesystem;

// The sync's clock is fixed at this instant and the events' start times are computed from it, so a
// run sees the same dates on whatever day it is made.
constexpr std::int64_t kNow = 1741089600;  // 2025-03-04T12:00:00Z
constexpr int kEventsPerPage = 250;
// About 10 MB a page: each event carries a long description, as notes pasted from mail do.
constexpr std::size_t kDescriptionBytes = 40'000;

// Built on the first call and kept for the whole process, so both cases share it, and with it the
// page files in its directory.
test::HttpFake& fake() {
  static test::HttpFake f({"oauth2.googleapis.com", "www.googleapis.com"});
  return f;
}

std::string at(std::int64_t t) {
  return gcal::ts_to_rfc3339_utc(t).value();
}

// Page k of every calendar written once to a file; the routes of `calendars` calendars of
// `pages` pages each.
void serve(int calendars, int pages) {
  const fs::path dir = fake().dir() / "pages";
  fs::create_directories(dir);
  const std::string description(kDescriptionBytes, 'n');
  for (int k = 0; k < pages; ++k) {
    // The page count is part of the name because the last page differs: p1-of-2 ends its listing,
    // while p1-of-20 names p2 as the next page.
    const fs::path file = dir / ("p" + std::to_string(k) + "-of-" + std::to_string(pages));
    if (fs::exists(file)) continue;
    json items = json::array();
    for (int i = 0; i < kEventsPerPage; ++i) {
      // Starts are ten minutes apart from 20 days before kNow. With 20 pages the last of 5,000
      // events starts 4999 * 600 s, about 34.7 days, later, so the events lie on both sides of
      // kNow; with 2 pages they all lie before it.
      const std::int64_t start = kNow - 20 * 86400 + (k * kEventsPerPage + i) * 600;
      items.push_back({{"id", "e" + std::to_string(k) + "-" + std::to_string(i)},
                       {"summary", "Review with the buyer " + std::to_string(i)},
                       {"description", description},
                       {"start", {{"dateTime", at(start)}}},
                       {"end", {{"dateTime", at(start + 1800)}}}});
    }
    json page = {{"items", items}};
    // The token p<k+1> is what the route of the following page expects in its query; the last page
    // carries none, which ends the listing.
    if (k + 1 < pages) page["nextPageToken"] = "p" + std::to_string(k + 1);
    std::ofstream(file) << page.dump();
  }
  const std::string api = "www.googleapis.com/calendar/v3";
  json list = json::array();
  json routes = {{"oauth2.googleapis.com/token", {{"body", R"({"access_token":"at-1"})"}}},
                 {"www.googleapis.com/tasks/v1/users/@me/lists", {{"body", R"({"items":[]})"}}}};
  for (int c = 0; c < calendars; ++c) {
    const std::string id = "cal" + std::to_string(c);
    list.push_back({{"id", id}, {"summary", id}});
    for (int k = 0; k < pages; ++k) {
      const std::string key =
          api + "/calendars/" + id + "/events" + (k == 0 ? "" : "?pageToken=p" + std::to_string(k));
      // A route holds only a path, so calendars share the page files, and cal0 and cal1 serve the
      // same event ids.
      routes[key] = {{"body_file",
                      (dir / ("p" + std::to_string(k) + "-of-" + std::to_string(pages))).string()}};
    }
  }
  routes[api + "/users/me/calendarList"] = {{"body", json{{"items", list}}.dump()}};
  fake().set_routes(routes);
}

long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  // The colon makes the whole field name match, and stol skips the blanks before the number and
  // stops at the unit. A missing field gives 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return 0;
}

// range(0) calendars of range(1) pages of 250 events.
void BM_GcalSyncPeakMemory(benchmark::State& state) {
  if (!fake().ok()) return state.SkipWithError("the Google fake did not start");
  const int calendars = static_cast<int>(state.range(0));
  const int pages = static_cast<int>(state.range(1));
  serve(calendars, pages);
  ::setenv("SSL_CERT_FILE", fake().ca_file().c_str(), 1);
  const fs::path dir = fs::temp_directory_path() / ("qd-gcal-bench-" + std::to_string(::getpid()));
  ::setenv("APPDATA", dir.c_str(), 1);
  auto db = setup_store(dir / "data").value();
  auto creds = make_memory_store();
  (void)gcal_keychain_store(*creds, "refresh_token", "rt-1");

  std::int64_t written = 0;
  double peak_mib = 0;
  double longest_wait_ms = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    // Writing 5 sets the high-water mark back to the current resident set; otherwise the peak of
    // building the pages would count. The heap is trimmed first, so that freed memory the run
    // takes up again shows as growth.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS");
    std::atomic<bool> running = true;
    // A plain value is enough: only the other thread writes it, and it is read after the join.
    std::chrono::steady_clock::duration longest{};
    std::thread other([&] {
      while (running) {
        const auto asked = std::chrono::steady_clock::now();
        {
          // The inner scope gives the lock back before the time is taken and before the sleep. The
          // figure therefore covers the wait plus this thread's own short query.
          auto guard = db->lock();
          if (guard)
            (void)guard->conn().query_scalar<std::int64_t>("SELECT COUNT(*) FROM calendars");
        }
        longest = std::max(longest, std::chrono::steady_clock::now() - asked);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    gcal::SyncEnv env{
        gcal::GoogleLink{creds,
                         {"id", "secret"},
                         fake().connect_to({"oauth2.googleapis.com", "www.googleapis.com"})},
        db, Clock::fixed(kNow)};
    auto r = test::run_task(gcal::gcal_sync(std::move(env)));
    // The thread is stopped and joined before the result is looked at, because returning with a
    // joinable std::thread would end the process.
    running = false;
    other.join();
    if (!r) return state.SkipWithError(r.error().text.c_str());
    written = r->written;
    // Kilobytes to MiB: a mark of 102400 over 51200 held before gives 50.
    peak_mib = static_cast<double>(status_kb("VmHWM") - before) / 1024.0;
    longest_wait_ms = std::chrono::duration<double, std::milli>(longest).count();
  }
  state.counters["events"] = static_cast<double>(written);
  state.counters["peak_added_MiB"] = peak_mib;
  state.counters["longest_lock_wait_ms"] = longest_wait_ms;
  // This handle on the store is dropped before its directory is removed; the error code keeps a
  // failed removal from throwing.
  db.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
// The cases are 500 events (about 20 MB of descriptions) and 10,000 events (about 400 MB). One
// iteration each, since the store is set up outside the loop and a second pass would find it
// already filled.
BENCHMARK(BM_GcalSyncPeakMemory)
    ->Args({1, 2})
    ->Args({2, 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
