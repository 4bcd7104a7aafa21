// The maker's services against their fake (tests/support/quor_fake.py behind the HTTP fake):
//  - quor_sync importing 2,000 released leads into a book of 20,000 (half of them already
//    there under another letter case) with 2,000 rejections and a do-not-contact list of 200:
//    the whole run, and the longest the store lock was held meanwhile, read by a probe that
//    takes the lock every millisecond;
//  - quor_agents over N leads of 20 agents: the whole call (refreshes, both requests, decoding,
//    tallies) and the growth of the process's resident high-water mark (VmHWM, reset before
//    each case); run one case per process (--benchmark_filter) for clean peaks;
//  - the decoding and tallying of the same answers alone, without the network.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "integrations/quor/agent_overview.hpp"
#include "integrations/quor/lead_pull.hpp"
#include "integrations/quor/lead_sync.hpp"
#include "integrations/quor/session.hpp"
#include "platform/credentials.hpp"
#include "store/setup_store.hpp"
#include "support/quor_fake.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace qd;
using nlohmann::json;
using test::QuorFake;

// Finds the first line that starts with key and reads the number after it; stol skips the blanks
// and stops at the unit, so "VmRSS:   5120 kB" gives 5120. The key must include the colon, or stol
// would meet it first and throw. Without a matching line the result is 0.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

// Writing 5 to clear_refs makes Linux set the process's VmHWM back to its present resident size.
// The temporary stream is flushed and closed at the end of the statement, so the reset is done on
// return.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void write_text(const std::filesystem::path& p, const std::string& s) {
  std::ofstream(p, std::ios::binary) << s;
}

// The fake services, a data folder and both connections, made once per process.
struct World {
  // Members are built in this order and lean on it: appdata needs dir, and trust needs the
  // certificate file of fake. The constructor's body connects once all of them exist, so the
  // environment is already in place.
  test::TempDir dir;
  test::ScopedEnv appdata{"APPDATA", dir.path().c_str()};
  QuorFake fake;
  test::ScopedEnv trust{"SSL_CERT_FILE", fake.ca_file().c_str()};
  std::shared_ptr<CredentialStore> creds = make_memory_store();

  // Each context shares the one credential store, so what connecting saves there is at hand for
  // later calls. Calls that need no store leave db null.
  QuorContext ctx(std::shared_ptr<Db> db = nullptr) const {
    QuorContext c;
    c.credentials = creds;
    c.db = std::move(db);
    c.app_origin = QuorFake::url(QuorFake::kAppHost);
    c.connect_to = fake.connect_to();
    return c;
  }

  World() {
    auto r =
        test::run_task(quor_connect(ctx(), "agents", QuorFake::url(QuorFake::kAgentsHost),
                                    QuorFake::kAgentsKey, "me@desk.example", QuorFake::kPassword));
    // Without a connection no benchmark using this world could measure anything, so the process
    // stops.
    if (!r) std::abort();
  }
};

World& world() {
  // Made on first use and never deleted, so its destructors do not run at exit. BM_AgentCardsOnly
  // never asks for it and so runs without the fake.
  static World* w = new World();
  return *w;
}

std::string released_leads(int n) {
  json a = json::array();
  for (int i = 0; i < n; ++i) {
    // Even ones are in the book already, written with capitals.
    const std::string email = (i % 2 == 0 ? "lead" : "new") + std::to_string(i) + "@company" +
                              std::to_string(i % 5000) + ".example";
    a.push_back({{"id", "0a" + std::to_string(100000 + i)},
                 {"company", "Company " + std::to_string(i % 5000)},
                 {"country", i % 3 ? "France" : "United Kingdom"},
                 {"buyer_type", i % 4 ? "Specialty retail" : "Bulk importer"},
                 {"public_contact", {{"email", email}, {"name", "Buyer " + std::to_string(i)}}},
                 {"pathway", nullptr},
                 {"draft_message", "Hello, we make olive oil. " + std::string(300, 'x')},
                 {"fit_reason", "Sells imported oils"},
                 {"qualification", {{"score", i % 10}, {"signals", {"shop", "online"}}}}});
  }
  return a.dump();
}

// A store of 20,000 leads and 2,000 rejections, copied for each round.
std::filesystem::path book_template() {
  // The initializer runs once per process, so both import benchmarks copy the same file and pay
  // for the 22,000 inserts a single time.
  static const std::filesystem::path file = [] {
    const auto dir = world().dir.path() / "template";
    auto db = setup_store(dir);
    if (!db) std::abort();
    auto g = (*db)->lock();
    auto tx = sql::Transaction::begin(g->conn());
    for (int i = 0; i < 20'000; ++i) {
      const std::string email =
          "Lead" + std::to_string(i) + "@Company" + std::to_string(i % 5000) + ".example";
      (void)g->conn().execute(
          "INSERT INTO leads (email, name, company, pathway, status) VALUES "
          "(?1, ?2, ?3, 'general', 'in_sequence')",
          {email, "Name " + std::to_string(i), "Co " + std::to_string(i)});
    }
    // Every tenth rejection also carries a domain, 200 of the 2,000. None of these addresses or
    // domains occurs among the released leads.
    for (int i = 0; i < 2'000; ++i)
      (void)g->conn().execute(
          "INSERT INTO lead_rejections (email, domain, reason) VALUES (?1, ?2, 'not a fit')",
          {"Rejected" + std::to_string(i) + "@Other" + std::to_string(i) + ".example",
           i % 10 ? sql::Value(nullptr) : sql::Value("other" + std::to_string(i) + ".example")});
    (void)tx->commit();
    (void)g->conn().execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    // Callers copy this one file. The checkpoint just before, run after the commit, moves the rows
    // out of SQLite's write-ahead log into it; otherwise a copy could lack them.
    return dir / kStoreFileName;
  }();
  return file;
}

void BM_QuorSyncImport(benchmark::State& state) {
  World& w = world();
  const auto leads_file = w.dir.path() / "released.json";
  write_text(leads_file, released_leads(2'000));
  json suppressions = json::array();
  for (int i = 0; i < 200; ++i)
    suppressions.push_back({{"domain", "blocked" + std::to_string(i) + ".example"},
                            {"company", "Blocked Co " + std::to_string(i)}});
  // The blocked domains and company names match none of the generated leads, so the list costs its
  // lookups without removing leads by either.
  w.fake.set_table(QuorFake::kAgentsHost, "suppressions", suppressions);
  w.fake.answer("GET agents.test/rest/v1/leads",
                {{"status", 200}, {"body_file", leads_file.string()}});
  const auto src = book_template();

  double longest_hold_ms = 0;
  std::int64_t pulled = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Importing changes the store, so each round starts from its own untouched copy; a reused one
    // would already hold the new leads.
    const auto dir = w.dir.path() / ("round" + std::to_string(round++));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(src, dir / kStoreFileName);
    auto db = setup_store(dir);
    if (!db) std::abort();
    std::atomic<bool> stop{false};
    std::atomic<long long> longest_us{0};
    // The thread takes its own shared pointer to the store, while stop and longest_us are captured
    // by reference and need the join below before they go out of scope.
    std::thread probe([&, db = *db] {
      while (!stop) {
        const auto t0 = std::chrono::steady_clock::now();
        { auto g = db->lock(); }
        // The inner block has released the lock by now, so the probe holds it just for a moment.
        // The wait stands for the hold, short by whatever part passed while the probe slept: a 30
        // ms hold that began 1 ms before the attempt reads as about 29 ms.
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
        // A separate compare and store is enough, as this thread is the sole writer once the probe
        // runs.
        if (us > longest_us) longest_us = us;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    state.ResumeTiming();

    auto r = test::run_task(quor_sync(w.ctx(*db)));

    state.PauseTiming();
    // The probe is stopped and joined before the result is looked at, so a failed sync also leaves
    // no thread running and longest_us is final when read.
    stop = true;
    probe.join();
    if (!r)
      state.SkipWithError(app_error_display(r.error()).c_str());
    else
      pulled = r->pulled;
    // Keeps the worst round of all, whereas pulled holds the last successful round's count.
    longest_hold_ms = std::max(longest_hold_ms, static_cast<double>(longest_us) / 1000.0);
    state.ResumeTiming();
  }
  state.counters["pulled"] = static_cast<double>(pulled);
  state.counters["longest_lock_hold_ms"] = longest_hold_ms;
}
// Real time is used because the benchmark thread mostly waits for work done elsewhere, which its
// own CPU time would not show.
BENCHMARK(BM_QuorSyncImport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The import alone, on the same book: what the store lock is held for.
void BM_ImportAgentLeads(benchmark::State& state) {
  World& w = world();
  // Decoding the leads and building the suppression sets happen once, ahead of the loop, so they
  // stay out of the import's time.
  const auto leads = parse_service_list<AgentLead>(released_leads(2'000));
  std::vector<Suppression> list;
  for (int i = 0; i < 200; ++i) {
    Suppression s;
    s.domain = "blocked" + std::to_string(i) + ".example";
    s.company = "Blocked Co " + std::to_string(i);
    list.push_back(s);
  }
  const SuppressionSets sets = suppression_sets(list);
  const auto src = book_template();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = w.dir.path() / ("import" + std::to_string(round++));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(src, dir / kStoreFileName);
    auto db = setup_store(dir);
    if (!db) std::abort();
    // The lock is taken while the clock is paused and kept through the import, so waiting for it
    // is not measured.
    auto g = (*db)->lock();
    PullCounts counts;
    state.ResumeTiming();
    auto r = import_agent_leads(g->conn(), *leads, sets, counts);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ImportAgentLeads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The ids a0, a1 and so on must agree with the agent_id values leads_answer writes, or the leads
// would belong to no agent; both are called with 20.
std::string agents_answer(int agents) {
  json a = json::array();
  for (int i = 0; i < agents; ++i)
    a.push_back({{"id", "a" + std::to_string(i)},
                 {"name", "Agent " + std::to_string(i)},
                 {"status", "active"},
                 {"charter_config",
                  {{"agent_name", "Scout " + std::to_string(i)},
                   {"icp", {{"markets", {"UK", "France", "Germany"}}}},
                   {"scope", {{"companies_per_week", 25}}}}}});
  return a.dump();
}

// The fields cycle with i, and the cycles interlock. With 20 agents each agent sees a single
// status, as 4 divides 20: a0 has only "new" and a3 only "client_rejected". Even agents get the
// stages "", "replied" and "won", odd ones the other three. Every address is distinct, padded with
// blanks and in mixed case.
std::string leads_answer(int n, int agents) {
  static const char* kStatus[] = {"new", "qa_kept", "client_approved", "client_rejected"};
  static const char* kStage[] = {"", "contacted", "replied", "meeting", "won", "qualified"};
  json a = json::array();
  for (int i = 0; i < n; ++i)
    a.push_back(
        {{"agent_id", "a" + std::to_string(i % agents)},
         {"status", kStatus[i % 4]},
         {"pipeline_stage", kStage[i % 6]},
         {"public_contact",
          {{"email", "  Buyer" + std::to_string(i) + "@Shop" + std::to_string(i) + ".Example "},
           {"name", "Buyer " + std::to_string(i)},
           {"phone", "+33 1 23 45 67 89"}}}});
  return a.dump();
}

void BM_QuorAgents(benchmark::State& state) {
  World& w = world();
  const int n = static_cast<int>(state.range(0));
  const auto agents_file = w.dir.path() / "agents.json";
  const auto leads_file = w.dir.path() / ("leads" + std::to_string(n) + ".json");
  write_text(agents_file, agents_answer(20));
  write_text(leads_file, leads_answer(n, 20));
  w.fake.answer("GET agents.test/rest/v1/agents",
                {{"status", 200}, {"body_file", agents_file.string()}});
  w.fake.answer("GET agents.test/rest/v1/leads",
                {{"status", 200}, {"body_file", leads_file.string()}});

  // The baseline is read after the world is up and the answers are written, so neither counts as
  // growth; the peak is then reset so that an earlier, larger case does not show through.
  const long before = status_kib("VmRSS:");
  reset_peak();
  for (auto _ : state) {
    auto cards = test::run_task(quor_agents(w.ctx()));
    if (!cards) state.SkipWithError(app_error_display(cards.error()).c_str());
    benchmark::DoNotOptimize(cards);
  }
  // Both readings are in KiB, so a baseline of 51,200 and a peak of 153,600 give 100 MiB.
  state.counters["peak_growth_MiB"] = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
  state.counters["answer_MiB"] =
      static_cast<double>(std::filesystem::file_size(leads_file)) / (1 << 20);
}
BENCHMARK(BM_QuorAgents)
    ->Arg(12'500)
    ->Arg(25'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AgentCardsOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Both texts are built once outside the loop; each iteration decodes them anew and tallies the
  // cards.
  const std::string agents = agents_answer(20);
  const std::string leads = leads_answer(n, 20);
  for (auto _ : state) {
    auto a = parse_service_list<AgentRow>(agents);
    auto l = parse_service_list<LeadStatRow>(leads);
    auto cards = agent_cards(*a, *l);
    benchmark::DoNotOptimize(cards);
  }
  // Counts leads alone, so the reported rate is leads per second and can be compared across the
  // three sizes.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AgentCardsOnly)->Arg(12'500)->Arg(25'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
