// The assistant's store: both vector searches over 100,000 vectors (768 and 1,536 dimensions)
// on a generated store with bodies, time per query and resident memory; the message list
// with a vector per message against none; tolvin_stats over 100 drafts of 1,200 characters.
//
// Run one case per process for clean memory figures, e.g.
//   build/assistant_bench --benchmark_filter='search_messages/768$'
// QD_BENCH_DIR chooses where the stores are generated (default: the temp folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "assistant/embedding_blob.hpp"
#include "assistant/memories.hpp"
#include "assistant/message_vectors.hpp"
#include "assistant/tolvin_drafts.hpp"
#include "assistant/tolvin_stats.hpp"
#include "assistant/vector_search.hpp"
#include "messages/message_lists.hpp"
#include "store/setup_store.hpp"

namespace {

using namespace qd;
namespace fs = std::filesystem;

constexpr int kRows = 100'000;

// Resident and peak resident set of this process, MiB.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0;
}

// Embedding-like vectors: unit length, around 300 topics, so the best scores lie close
// together as they do for real mail.
class Vectors {
 public:
  explicit Vectors(std::size_t dim) : dim_(dim), rng_(dim) {
    for (int t = 0; t < 300; ++t) topics_.push_back(unit(gaussian(1.0f)));
  }
  std::vector<float> next() {
    auto v = topics_[rng_() % topics_.size()];
    // Noise about as long as the topic: a cosine near 0.45 between two of one topic.
    const auto noise = gaussian(1.1f / std::sqrt(static_cast<float>(dim_)));
    for (std::size_t i = 0; i < dim_; ++i) v[i] += noise[i];
    return unit(v);
  }

 private:
  std::vector<float> gaussian(float sd) {
    std::normal_distribution<float> d(0, sd);
    std::vector<float> v(dim_);
    for (float& x : v) x = d(rng_);
    return v;
  }
  static std::vector<float> unit(std::vector<float> v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    for (float& x : v) x = static_cast<float>(x / std::sqrt(s));
    return v;
  }
  std::size_t dim_;
  std::mt19937 rng_;
  std::vector<std::vector<float>> topics_;
};

enum class VectorPlace { None, Table, Column };

// A store of 100,000 messages with plain-text bodies of about a kilobyte (a tenth snoozed),
// and as many memories; vectors of `dim` elements where `place` says.
struct Store {
  fs::path dir;
  std::shared_ptr<Db> db;

  Store(std::size_t dim, VectorPlace place, bool memories) {
    const char* base = std::getenv("QD_BENCH_DIR");
    std::string tmpl =
        ((base && *base ? fs::path(base) : fs::temp_directory_path()) / "qd-assistant-XXXXXX")
            .string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", dir.c_str(), 1);
    db = setup_store(dir / "data").value();
    auto g = db->lock().value();
    auto& c = g.conn();
    (void)c.execute("INSERT INTO accounts (name, email) VALUES ('Me', 'me@example.com')");
    std::mt19937 rng(42);
    const char* words[] = {"tiles", "order",  "price", "delivery", "invoice", "grout",
                           "hotel", "sample", "the",   "and",      "please",  "monday"};
    auto text = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[rng() % 12];
      return s;
    };
    Vectors vec(dim ? dim : 8);
    auto tx = sql::Transaction::begin(c).value();
    for (int i = 1; i <= kRows; ++i) {
      const std::string body = text(170);
      (void)c.execute(
          "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, "
          "from_addr, to_addrs, date_ts, body_text, snippet, seen) VALUES "
          "(1, ?1, ?2, ?3, ?4, 'Anna', 'anna@example.com', 'me@example.com', ?5, ?6, ?7, 1)",
          {i % 5 == 0 ? "SENT" : "INBOX", i, "<" + std::to_string(i) + "@x>", text(6),
           1'600'000'000 + i * 300LL, body, body.substr(0, 140)});
      if (i % 10 == 0)
        (void)c.execute(
            "INSERT INTO snoozed (account_id, folder, uid, until_ts) VALUES "
            "(1, ?1, ?2, 1)",
            {i % 5 == 0 ? "SENT" : "INBOX", i});
      if (place == VectorPlace::Table) {
        const auto v = vec.next();
        (void)set_message_embedding(c, c.last_insert_id(), v, v.size());
      }
      if (place == VectorPlace::Column)
        (void)c.execute("UPDATE messages SET embedding = ?1 WHERE id = ?2",
                        {embedding_to_blob(vec.next()), c.last_insert_id()});
      if (memories) {
        (void)c.execute("INSERT INTO memories (subject, text) VALUES (?1, ?2)",
                        {"m" + std::to_string(i), text(12)});
        const auto v = vec.next();
        (void)set_memory_embedding(c, c.last_insert_id(), v, v.size());
      }
    }
    (void)tx.commit();
    (void)c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~Store() {
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

template <class Search>
void search_case(benchmark::State& state, bool memories, Search search) {
  const auto dim = static_cast<std::size_t>(state.range(0));
  Store s(dim, memories ? VectorPlace::None : VectorPlace::Table, memories);
  auto g = s.db->lock().value();
  Vectors queries(dim);
  for (int i = 0; i < 1000; ++i) queries.next();  // past the stored ones' stream start
  const double rss_before = status_mib("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  auto first = search(g.conn(), queries.next(), 10);
  const double load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!first || first->size() != 10) state.SkipWithError("search failed");
  const double rss_after = status_mib("VmRSS:");
  for (auto _ : state) {
    auto r = search(g.conn(), queries.next(), 10);
    benchmark::DoNotOptimize(r);
  }
  state.counters["first_query_ms"] = load_ms;
  state.counters["index_mib"] = rss_after - rss_before;
  state.counters["rss_mib"] = status_mib("VmRSS:");
  state.counters["peak_rss_mib"] = status_mib("VmHWM:");
}

void BM_SearchMessages(benchmark::State& state) {
  search_case(state, false, [](sql::Connection& c, const std::vector<float>& q, std::uint64_t k) {
    return search_messages_vector(c, q, k);
  });
}
BENCHMARK(BM_SearchMessages)
    ->Name("search_messages")
    ->Arg(768)
    ->Arg(1536)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_SearchMemories(benchmark::State& state) {
  search_case(state, true, [](sql::Connection& c, const std::vector<float>& q, std::uint64_t k) {
    return search_memories(c, q, k);
  });
}
BENCHMARK(BM_SearchMemories)
    ->Name("search_memories")
    ->Arg(768)
    ->Arg(1536)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// Scoring every stored vector read from the store, for comparison.
void BM_ScanMessages(benchmark::State& state) {
  const auto dim = static_cast<std::size_t>(state.range(0));
  Store s(dim, VectorPlace::Table, false);
  auto g = s.db->lock().value();
  Vectors queries(dim);
  const VectorSource src{
      .table = "message_vectors",
      .stored = "",
      .one = "",
      .eligible =
          "SELECT v.message_id, v.embedding FROM message_vectors v JOIN messages m ON "
          "m.id = v.message_id WHERE NOT EXISTS (SELECT 1 FROM snoozed s WHERE "
          "s.account_id = m.account_id AND s.folder = m.folder AND s.uid = m.uid) ORDER "
          "BY v.message_id",
      .eligible_one = ""};
  const AdmitRow every_row = [](std::int64_t) -> Result<bool> { return true; };
  for (auto _ : state) {
    auto r = rank_vectors_by_scan(g.conn(), src, queries.next(), 10, every_row);
    if (!r || r->size() != 10) state.SkipWithError("scan failed");
  }
  state.counters["peak_rss_mib"] = status_mib("VmHWM:");
}
BENCHMARK(BM_ScanMessages)
    ->Name("scan_messages")
    ->Arg(768)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// 200 of the inbox, with no vectors, with vectors in their table, and with vectors in the
// messages' own rows as the column kept them before.
void BM_ListMessages(benchmark::State& state) {
  const auto place = static_cast<VectorPlace>(state.range(0));
  Store s(place == VectorPlace::None ? 0 : 768, place, false);
  auto g = s.db->lock().value();
  for (auto _ : state) {
    auto r = list_messages(g.conn(), std::nullopt, "INBOX", 200);
    if (!r || r->size() != 200) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(place == VectorPlace::None    ? "no vectors"
                 : place == VectorPlace::Table ? "vectors in message_vectors"
                                               : "vectors in messages.embedding");
}
BENCHMARK(BM_ListMessages)
    ->Name("list_messages_200")
    ->Arg(static_cast<int>(VectorPlace::None))
    ->Arg(static_cast<int>(VectorPlace::Table))
    ->Arg(static_cast<int>(VectorPlace::Column))
    ->Unit(benchmark::kMillisecond);

// 100 finalised drafts of 1,200 characters, each sent with a tenth of its words changed.
void BM_TolvinStats(benchmark::State& state) {
  Store s(0, VectorPlace::None, false);
  auto g = s.db->lock().value();
  std::mt19937 rng(9);
  const char* words[] = {"Dear", "Anna,",   "the",     "tiles", "ship",  "on",   "Monday", "and",
                         "the",  "invoice", "follows", "by",    "mail.", "Best", "regards"};
  for (int i = 0; i < 100; ++i) {
    std::string draft, sent;
    while (draft.size() < 1200) {
      const std::string w = words[rng() % 15];
      draft += w + " ";
      sent += (rng() % 10 ? w : std::string("changed")) + " ";
    }
    draft.resize(1200);
    sent.resize(1200);
    const auto id = record_tolvin_draft(g.conn(), {1, "reply", "p", "m", "", "", draft}).value();
    (void)finalize_tolvin_draft(g.conn(), id, sent, true);
  }
  for (auto _ : state) {
    auto r = tolvin_stats(g.conn());
    if (!r || r->drafts != 100) state.SkipWithError("stats failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TolvinStats)->Name("tolvin_stats_100")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
