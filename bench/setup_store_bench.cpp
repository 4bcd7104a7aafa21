// Start-up cost of the store: setup_store on a store of 100,000 messages, cold (a fresh copy
// of the file whose pages were dropped from the page cache) and warm (the same file again).
//
//   build/setup_store_bench [--benchmark_repetitions=3]
//
// QD_BENCH_DIR picks the folder for the generated store (default: the system temp folder);
// put it on a real disk, not tmpfs, for the cold figure to mean anything.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "store/setup_store.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kMessages = 100'000;

const std::array<const char*, 12> kProducts = {
    "porcelain floor tiles 60x60", "anti-slip outdoor tiles", "marble-look wall panels",
    "mosaic sheets for pools",     "grout in 20 colours",     "terrazzo slabs",
    "large-format slabs 120x260",  "wood-effect planks",      "hexagon cement tiles",
    "tile adhesive C2TE",          "trims and profiles",      "underfloor heating mats"};
const std::array<const char*, 10> kSubjects = {
    "Quotation request: {}",     "Re: Price list for {}", "Order confirmation - {}",
    "Delivery schedule for {}",  "Re: Re: Samples of {}", "Invoice 2024-{n} ({})",
    "Fwd: Technical sheet {}",   "Question about {}",     "Pallet availability: {}",
    "Meeting next week about {}"};
const std::array<const char*, 8> kSentences = {
    "Thank you for your quick reply and for sending the updated catalogue. ",
    "Could you confirm the lead time for a full container to Rotterdam? ",
    "We would need about 1,200 square metres for the hotel project in the spring. ",
    "Please find attached our purchase order with the delivery address. ",
    "The samples arrived yesterday and the client liked the matt finish. ",
    "Is the price per square metre including packing on pallets? ",
    "Our warehouse is closed on Fridays, so please plan delivery from Monday to Thursday. ",
    "Kind regards, and have a good week.\n"};

std::string format_subject(const char* pattern, const std::string& product, int n) {
  std::string s = pattern;
  if (auto p = s.find("{n}"); p != std::string::npos) s.replace(p, 3, std::to_string(n));
  if (auto p = s.find("{}"); p != std::string::npos) s.replace(p, 2, product);
  return s;
}

fs::path bench_root() {
  if (const char* d = std::getenv("QD_BENCH_DIR"); d && *d) return d;
  return fs::temp_directory_path();
}

// Generates the store once per process: 3 accounts, 100,000 messages over 4 folders.
const fs::path& golden_store() {
  static const fs::path dir = [] {
    fs::path root = bench_root() / ("qd-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "golden");
    ::setenv("APPDATA", root.c_str(), 1);
    auto db = qd::setup_store(root / "golden");
    if (!db) std::abort();
    auto g = (*db)->lock();
    auto& c = g->conn();
    (void)c.execute_batch(
        "INSERT INTO accounts (id, name, email, imap_host) VALUES "
        "(1, 'Sales', 'sales@tiles.test', 'imap.tiles.test'),"
        "(2, 'Orders', 'orders@tiles.test', 'imap.tiles.test'),"
        "(3, 'Me', 'owner@mail.test', 'imap.mail.test');");
    std::mt19937 rng(7);
    const std::array<const char*, 4> folders = {"INBOX", "INBOX", "SENT", "Archive"};
    auto tx = qd::sql::Transaction::begin(c);
    for (int i = 0; i < kMessages; ++i) {
      const std::string product = kProducts[rng() % kProducts.size()];
      const std::string subject = format_subject(kSubjects[rng() % kSubjects.size()], product, i);
      std::string body = "Hello,\n\n";
      const int sentences = 4 + static_cast<int>(rng() % 24);
      for (int s = 0; s < sentences; ++s) body += kSentences[rng() % kSentences.size()];
      const std::string from = "buyer" + std::to_string(rng() % 4000) + "@client" +
                               std::to_string(rng() % 900) + ".test";
      (void)c.execute(
          "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, "
          "from_addr, to_addrs, date_ts, body_text, snippet, seen, flagged, has_attach) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
          {1 + i % 3, folders[rng() % folders.size()], 1000 + i,
           "<" + std::to_string(i) + "." + std::to_string(rng()) + "@client.test>", subject,
           "Buyer " + std::to_string(i % 4000), from, "sales@tiles.test", 1'600'000'000 + i * 600LL,
           body, body.substr(0, 140), rng() % 5 != 0, rng() % 40 == 0, rng() % 6 == 0});
    }
    (void)tx->commit();
    return root;
  }();
  return dir;
}

// A copy of the golden store in its own folder, written through and dropped from the cache.
fs::path cold_copy(int n) {
  const fs::path dir = golden_store() / ("cold-" + std::to_string(n));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "durideda.db";
  fs::copy_file(golden_store() / "golden" / "durideda.db", file);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return dir;
}

void time_setup(benchmark::State& state, const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  auto db = qd::setup_store(dir);
  const auto end = std::chrono::steady_clock::now();
  if (!db) state.SkipWithError(qd::app_error_display(db.error()).c_str());
  state.SetIterationTime(std::chrono::duration<double>(end - start).count());
}

void BM_SetupStoreCold(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    const fs::path dir = cold_copy(n++);
    time_setup(state, dir);
    fs::remove_all(dir);
  }
  state.counters["messages"] = kMessages;
  state.counters["file_MB"] =
      static_cast<double>(fs::file_size(golden_store() / "golden" / "durideda.db")) / 1e6;
}

void BM_SetupStoreWarm(benchmark::State& state) {
  const fs::path dir = golden_store() / "golden";
  (void)qd::setup_store(dir);  // page cache and WAL state as after a normal start
  for (auto _ : state) time_setup(state, dir);
  state.counters["messages"] = kMessages;
}

BENCHMARK(BM_SetupStoreCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SetupStoreWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(golden_store(), ec);
  return 0;
}
