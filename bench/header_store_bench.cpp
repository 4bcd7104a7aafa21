// The store's side of a deep synchronisation alone, without a server: 10,000 headers written
// as its writer writes them (one transaction per page of 200), into the inbox and into Sent
// with copies waiting there as stand-ins, on the program's own store. It measures what every
// header of every folder pays in the store: an insert trigger on messages, even one whose
// WHEN clause never holds, made each page keep a statement journal and took the deep
// synchronisation from 0.5 to 1.1 s. The last case puts such a trigger back to show it.
//
//   build/header_store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "mail/sync/envelope_record.hpp"
#include "store/setup_store.hpp"
#include "store/sqlite.hpp"

namespace {

using namespace qd;
namespace fs = std::filesystem;

constexpr int kHeaders = 10'000;
constexpr int kPage = 200;
constexpr int kStandIns = 5;  // copies waiting: each probe of a Sent row visits them

enum Case { kInbox = 0, kSent = 1, kInboxWithInsertTrigger = 2 };

struct Store {
  fs::path dir;
  std::shared_ptr<Db> db;
  std::int64_t account = 0;
  Store() {
    dir = fs::temp_directory_path() / ("qd-header-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto opened = setup_store(dir / "data");
    if (!opened) std::abort();
    db = *opened;
    auto g = db->lock();
    (void)g->conn().execute(
        "INSERT INTO accounts (name, email, imap_host, imap_port, secret_ref) VALUES ('Bench', "
        "'me@example.com', '127.0.0.1', 993, 'me@example.com')");
    account = g->conn().last_insert_id();
  }
  ~Store() {
    db.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

HeaderRecord header(int i) {
  HeaderRecord r;
  r.uid = i + 1;
  r.message_id = "<bench" + std::to_string(i) + "@example.test>";
  r.subject = "Angebot Nr. " + std::to_string(i) + " für Stahlrohre";
  r.from_addr = "s" + std::to_string(i % 700) + "@example.test";
  r.from_name = "Sender " + std::to_string(i % 700);
  r.to_addrs = "buyer@example.test";
  r.date_ts = 1'765'000'000 + i * 60;
  r.seen = i % 3 != 0;
  r.has_attach = i % 5 == 0;
  // Every other one a reply, in threads of about five.
  if (i % 2 != 0) r.thread_root = "<bench" + std::to_string(i / 10 * 10) + "@example.test>";
  return r;
}

void BM_DeepSyncPageWrites(benchmark::State& state) {
  const auto which = static_cast<Case>(state.range(0));
  Store s;
  const std::string folder = which == kSent ? "SENT" : "INBOX";
  {
    auto g = s.db->lock();
    if (which == kInboxWithInsertTrigger) {
      (void)g->conn().execute(
          "CREATE TRIGGER bench_insert_trigger AFTER INSERT ON messages WHEN new.folder = "
          "'SENT' AND new.uid > 0 BEGIN DELETE FROM messages WHERE account_id = "
          "new.account_id AND folder = 'SENT' AND uid < 0 AND message_id = new.message_id; END");
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = s.db->lock();
      (void)g->conn().execute("DELETE FROM messages");
      if (which == kSent) {
        // Copies waiting to be filed, each shown by a stand-in under a negative UID.
        for (int i = 0; i < kStandIns; ++i) {
          HeaderRecord r = header(kHeaders + i);
          r.uid = -(i + 1);
          (void)upsert_header(g->conn(), s.account, "SENT", r, FlagRefresh::SeenOnly);
        }
      }
    }
    state.ResumeTiming();
    for (int first = 0; first < kHeaders; first += kPage) {
      auto g = s.db->lock();
      auto tx = sql::Transaction::begin(g->conn());
      if (!tx) {
        state.SkipWithError(tx.error().text.c_str());
        return;
      }
      for (int i = first; i < first + kPage; ++i) {
        if (auto done =
                upsert_header(g->conn(), s.account, folder, header(i), FlagRefresh::AllThree);
            !done) {
          state.SkipWithError(done.error().text.c_str());
          return;
        }
      }
      if (auto done = tx->commit(); !done) {
        state.SkipWithError(done.error().text.c_str());
        return;
      }
    }
  }
  state.counters["headers_per_s"] = benchmark::Counter(
      static_cast<double>(kHeaders), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DeepSyncPageWrites)
    ->ArgName("inbox0_sent1_trigger2")
    ->Arg(kInbox)
    ->Arg(kSent)
    ->Arg(kInboxWithInsertTrigger)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
