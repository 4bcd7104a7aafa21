// Message list, local search on both paths and the full-text backfill over a generated
// store of 100,000 messages with plain-text bodies of about a kilobyte.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "messages/message_lists.hpp"
#include "search/fts_index.hpp"
#include "search/message_search.hpp"
#include "store/setup_store.hpp"
#include "worker/fts_backfill.hpp"

namespace {

using namespace qd;
namespace fs = std::filesystem;

constexpr int kMessages = 100'000;
constexpr std::size_t kStopWords = 16;  // the first words of the list
constexpr std::size_t kCommon = 112;    // the real words; made-up ones follow

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = [] {
    std::vector<std::string> v = {
        "the",       "and",          "to",         "of",       "a",         "in",
        "for",       "is",           "on",         "that",     "with",      "we",
        "you",       "please",       "thanks",     "regards",  "meeting",   "project",
        "invoice",   "payment",      "order",      "delivery", "schedule",  "report",
        "quarter",   "budget",       "review",     "update",   "contract",  "proposal",
        "customer",  "support",      "team",       "tomorrow", "monday",    "friday",
        "office",    "attached",     "document",   "version",  "draft",     "final",
        "deadline",  "question",     "answer",     "price",    "offer",     "discount",
        "account",   "shipping",     "warehouse",  "supplier", "marketing", "campaign",
        "launch",    "product",      "feature",    "release",  "server",    "database",
        "backup",    "security",     "password",   "training", "holiday",   "travel",
        "hotel",     "flight",       "conference", "berlin",   "london",    "paris",
        "madrid",    "vienna",       "zurich",     "munich",   "amsterdam", "receipt",
        "refund",    "subscription", "renewal",    "license",  "agreement", "signature",
        "legal",     "compliance",   "audit",      "tax",      "salary",    "recruiting",
        "interview", "candidate",    "feedback",   "workshop", "agenda",    "minutes",
        "call",      "phone",        "address",    "street",   "building",  "parking",
        "lunch",     "dinner",       "coffee",     "weekend",  "birthday",  "family",
        "children",  "school",       "garden",     "weather"};
    // Rarer made-up words: names, codes, places.
    std::mt19937 rng(7);
    const std::string syll[] = {"ka",  "lo",  "mi",  "ren", "sto", "vel", "dor", "an",  "qui",
                                "bra", "tes", "mun", "zel", "hof", "ber", "lin", "gar", "ost"};
    for (int i = 0; i < 30000; ++i) {
      std::string s;
      const int n = 2 + static_cast<int>(rng() % 3);
      for (int k = 0; k < n; ++k) s += syll[rng() % std::size(syll)];
      v.push_back(s);
    }
    return v;
  }();
  return w;
}

struct Store {
  fs::path dir;
  std::shared_ptr<Db> db;
  double backfill_rows_per_s = 0;
  double longest_hold_ms = 0;
  int batches = 0;

  Store() {
    std::string tmpl = (fs::temp_directory_path() / "qd-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", dir.c_str(), 1);
    db = setup_store(dir / "data").value();
    auto g = db->lock().value();
    auto& c = g.conn();
    (void)c.execute("INSERT INTO accounts (name, email) VALUES ('Me', 'me@example.com')");
    (void)c.execute("INSERT INTO accounts (name, email) VALUES ('Work', 'me@work.example')");
    std::mt19937 rng(42);
    const auto& w = words();
    // Common words far more often than the made-up ones (a rough Zipf).
    // Function words dominate, topical words are each in a few percent of the mail and every
    // made-up word in a fraction of a percent.
    std::vector<double> weights;
    for (std::size_t i = 0; i < w.size(); ++i)
      weights.push_back(i < kStopWords ? 10.0 : i < kCommon ? 0.2 : 0.01);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    auto sentence = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += w[pick(rng)];
      }
      return s;
    };
    auto tx = sql::Transaction::begin(c).value();
    for (int i = 1; i <= kMessages; ++i) {
      std::string body;
      const int paras = 2 + static_cast<int>(rng() % 5);
      for (int p = 0; p < paras; ++p) body += sentence(20 + static_cast<int>(rng() % 40)) + ".\n\n";
      const std::string subject = sentence(3 + static_cast<int>(rng() % 5));
      const std::string name = w[kCommon + rng() % 30000];
      (void)c.execute(
          "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, "
          "from_addr, to_addrs, cc, date_ts, body_text, snippet, seen, has_attach) VALUES "
          "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
          {1 + i % 2, i % 5 == 0 ? "SENT" : "INBOX", i, "<" + std::to_string(i) + "@x>", subject,
           name, name + "@example.com", "me@example.com", "", 1'600'000'000 + i * 300LL, body,
           body.substr(0, 140), static_cast<int>(rng() % 3 != 0), static_cast<int>(i % 17 == 0)});
    }
    (void)tx.commit();
  }
  ~Store() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Store& store() {
  static Store s;
  return s;
}

// The backfill as the task runs it, without its pauses: one lock hold per batch, measured
// from the lock request; batches sized as the task sizes them.
void BM_FtsBackfill(benchmark::State& state) {
  auto& s = store();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t cursor = 0, rows = 0;
    double longest = 0;
    std::vector<double> holds;
    const FtsBackfillConfig cfg;
    std::int64_t size = first_batch_size(cfg);
    int batches = 0;
    // Checkpoints go through a connection of their own, outside the lock, as the task's do.
    std::unique_ptr<sql::Connection> checkpointer;
    {
      auto g = s.db->lock().value();
      cursor = fts_backfill_begin(g.conn(), std::nullopt).value();
      checkpointer = open_store_connection(sqlite3_db_filename(g->raw(), "main")).value();
    }
    // A hold: one step under the lock, timed from the lock request.
    auto hold = [&](auto step) {
      const auto h0 = std::chrono::steady_clock::now();
      auto g = s.db->lock().value();
      auto r = step(g.conn());
      g.unlock();
      const auto held = std::chrono::steady_clock::now() - h0;
      const double held_ms = std::chrono::duration<double, std::milli>(held).count();
      longest = std::max(longest, held_ms);
      holds.push_back(held_ms);
      return std::pair{r, held};
    };
    // As the task runs it: a batch, then merge steps until none has work left, each in its
    // own hold; done once the walk finds nothing and the merging is through.
    bool settled = false;
    for (;;) {
      auto [b, held] = hold([&](sql::Connection& c) {
        auto r = fts_backfill_batch(c, cursor, size).value();
        if (!r && settled) (void)fts_backfill_complete(c);
        return r;
      });
      if (!b && settled) break;
      if (b) {
        size = next_batch_size(size, held, cfg);
        ++batches;
        rows += b->inserted;
        cursor = b->lower;
      }
      do {
        (void)fts_backfill_checkpoint(*checkpointer);
      } while (hold([](sql::Connection& c) { return fts_backfill_tidy(c).value(); }).first);
      settled = !b;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["rows_per_s"] = static_cast<double>(rows) / secs;
    state.counters["longest_hold_ms"] = longest;
    state.counters["batches"] = batches;
    std::sort(holds.begin(), holds.end());
    state.counters["median_hold_ms"] = holds[holds.size() / 2];
    state.counters["p99_hold_ms"] = holds[holds.size() * 99 / 100];
    state.counters["holds_over_50ms"] = static_cast<double>(
        std::count_if(holds.begin(), holds.end(), [](double h) { return h > 50.0; }));
  }
}
BENCHMARK(BM_FtsBackfill)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ListMessages200(benchmark::State& state) {
  auto& s = store();
  auto g = s.db->lock().value();
  for (auto _ : state) {
    auto r = list_messages(g.conn(), std::nullopt, "INBOX", 200);
    if (!r || r->size() != 200) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ListMessages200)->Unit(benchmark::kMillisecond);

void BM_ListMessages200OneAccount(benchmark::State& state) {
  auto& s = store();
  auto g = s.db->lock().value();
  for (auto _ : state) {
    auto r = list_messages(g.conn(), 1, "INBOX", 200);
    if (!r || r->size() != 200) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ListMessages200OneAccount)->Unit(benchmark::kMillisecond);

void search(benchmark::State& state, const std::string& query, bool index) {
  auto& s = store();
  auto g = s.db->lock().value();
  std::size_t hits = 0;
  // How many messages match at all, for scale.
  state.counters["matching"] =
      static_cast<double>(search_messages(g.conn(), query, 1'000'000, false).value().size());
  for (auto _ : state) {
    auto r = search_messages(g.conn(), query, std::nullopt, index);
    if (!r) state.SkipWithError("search failed");
    hits = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A topical word, a made-up one (a name or code), and three words together.
  const std::string rare = words()[kCommon + 5];
  const std::pair<const char*, std::string> queries[] = {
      {"one_common", "invoice"}, {"one_rare", rare}, {"three", "invoice payment " + rare}};
  for (bool index : {true, false})
    for (const auto& [label, q] : queries)
      benchmark::RegisterBenchmark(
          (std::string("search/") + (index ? "fts_" : "like_") + label).c_str(),
          [q = q, index](benchmark::State& st) { search(st, q, index); })
          ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
