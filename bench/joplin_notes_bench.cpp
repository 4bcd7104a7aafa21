// joplin_notes at its cap (30 pages of 100 notes) against the Web Clipper fake, beside the
// fake's own serving time for the same 30 pages fetched raw; and the peak memory one call
// adds to the process (resident high-water mark over what it held before).
//
//   build/joplin_notes_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <future>
#include <string>

#include "integrations/joplin/joplin_notes.hpp"
#include "ipc/dispatcher.hpp"
#include "platform/app.hpp"
#include "platform/credential_slots.hpp"
#include "platform/credentials.hpp"
#include "support/joplin_fake.hpp"

namespace {

using namespace qd;

const std::string kToken = "bench-token-3e1d";

// 3,100 notes, so that page 30 still says more follow and the cap ends the listing.
test::JoplinFake& fake() {
  static test::JoplinFake f(kToken);
  static const bool seeded = [] {
    nlohmann::json notes = nlohmann::json::array();
    for (int i = 0; i < 3100; ++i)
      notes.push_back({{"id", "0123456789abcdef0123456789ab" + std::to_string(1000 + i)},
                       {"title", "Call notes with the buyer of order " + std::to_string(i)},
                       {"parent_id", "f0123456789abcdef0123456789abcde"},
                       {"updated_time", 1'700'000'000'000 + i * 60'000},
                       {"body", std::string(600, 'x')}});
    f.set_state({{"token", kToken}, {"folders", nlohmann::json::array()}, {"notes", notes}});
    return true;
  }();
  (void)seeded;
  return f;
}

App& app() {
  static App a;
  static const bool ready = [] {
    a.credentials = make_memory_store();
    (void)a.credentials->set(slot::kJoplinService, "token", kToken);
    (void)a.credentials->set(slot::kJoplinService, "port", std::to_string(fake().port()));
    return true;
  }();
  (void)ready;
  return a;
}

std::size_t notes_once(ipc::Dispatcher& d) {
  std::promise<ipc::Answer> p;
  auto got = p.get_future();
  d.invoke_handler("joplin_notes", ipc::Payload(nlohmann::json::object()),
                   [&p](ipc::Answer a) { p.set_value(std::move(a)); });
  auto a = got.get();
  return a.ok ? a.value.size() : 0;
}

long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return 0;
}

// The 30 pages the command asks for, fetched one after another and not read.
void BM_FakeServing30Pages(benchmark::State& state) {
  if (!fake().ok()) return state.SkipWithError("the Joplin fake did not start");
  const std::string base = "http://127.0.0.1:" + std::to_string(fake().port());
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (int page = 1; page <= 30; ++page) {
      net::HttpRequest req;
      req.url = base + "/notes?token=" + kToken +
                "&fields=id,title,parent_id,updated_time&order_by=updated_time&order_dir=DESC"
                "&limit=100&page=" +
                std::to_string(page);
      auto r = net::perform(req);
      if (r) bytes += r->body.size();
    }
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FakeServing30Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole command through the dispatcher: 30 requests, their JSON read, 3,000 records
// written as the page's answer.
void BM_JoplinNotesAtTheCap(benchmark::State& state) {
  if (!fake().ok()) return state.SkipWithError("the Joplin fake did not start");
  ipc::Dispatcher d(app());
  std::size_t notes = 0;
  for (auto _ : state) notes = notes_once(d);
  if (notes != 3000) state.SkipWithError("the listing did not return 3,000 notes");
  // Peak memory of one more call: freed memory handed back to the system first (else the
  // call reuses it unseen), the high-water mark reset, then read after the call.
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS");
  notes_once(d);
  state.counters["peak_added_kb"] = static_cast<double>(status_kb("VmHWM") - before);
  state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_JoplinNotesAtTheCap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
