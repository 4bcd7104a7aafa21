// sync_account's folder synchronisation (sync_folder, a page of 300) against servers that
// misbehave on purpose (the tests' fake IMAP server, certificate from the tests' Dovecot CA):
// - a flood of untagged responses to the page's FETCH: the peak of this process's resident set
//   above what it held before (VmHWM, reset before each run), and how long it took to fail;
// - a trickle of one byte every 50 ms: how long it took to fail, against the command's
//   deadline (the program's default, and a short injected one).
// Run each case on its own (--benchmark_filter=BM_Flooding, then BM_Trickling).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "mail/account/mail_credentials.hpp"
#include "mail/sync/sync_folder.hpp"
#include "platform/credentials.hpp"
#include "store/setup_store.hpp"
#include "support/dovecot.hpp"
#include "support/fake_imap.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace {

using qd::test::FakeImap;
using namespace std::chrono_literals;

qd::test::Dovecot* g_dv = nullptr;
qd::TaskContext* g_ctx = nullptr;

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

// Resets VmHWM to the current resident set (Linux 4.0+).
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::int64_t account_on(std::uint16_t port) {
  auto g = g_ctx->db->lock();
  (void)g->conn().execute("DELETE FROM accounts");
  (void)g->conn().execute(
      "INSERT INTO accounts (name, email, imap_host, imap_port, secret_ref) VALUES "
      "('Bench', 'me@example.test', '127.0.0.1', ?1, 'me@example.test')",
      {static_cast<std::int64_t>(port)});
  return g->conn().last_insert_id();
}

std::unique_ptr<FakeImap> streaming_server(FakeImap::Streamer s) {
  auto [cert, key] = g_dv->make_cert("127.0.0.1", true);
  auto server = std::make_unique<FakeImap>(cert, key, [](const FakeImap::Command& c) {
    return c.verb == "FETCH" ? FakeImap::kStream : std::string();
  });
  server->set_streamer(std::move(s));
  return server;
}

void flood(const FakeImap::Command&, const FakeImap::Send& send,
           const std::atomic<bool>& stopping) {
  std::string block;
  for (int i = 0; i < 512; ++i) {
    block += "* 1 FETCH (FLAGS (\\Seen))\r\n* 999 FETCH (FLAGS ())\r\n* OK still here\r\n";
  }
  while (!stopping && send(block)) {
  }
}

void trickle(const FakeImap::Command&, const FakeImap::Send& send,
             const std::atomic<bool>& stopping) {
  if (!send("* 1 FETCH (UID 101 FLAGS (")) return;
  while (!stopping && send("x")) std::this_thread::sleep_for(50ms);
}

void BM_FloodingServer(benchmark::State& state) {
  auto server = streaming_server(flood);
  const auto id = account_on(server->port());
  for (auto _ : state) {
    reset_peak();
    const long before = status_kib("VmRSS:");
    auto r = qd::test::run_task(qd::sync_folder("INBOX", id, 300, *g_ctx));
    const long peak = status_kib("VmHWM:");
    if (r.ok() || r.error().text != "malformed server response: too much data") {
      state.SkipWithError(r.ok() ? "the flood was taken whole" : r.error().text.c_str());
      return;
    }
    state.counters["peak_above_start_MiB"] = static_cast<double>(peak - before) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
  }
}
BENCHMARK(BM_FloodingServer)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Arg: the command's deadline in ms (0: the program's default).
void BM_TricklingServer(benchmark::State& state) {
  auto server = streaming_server(trickle);
  const auto id = account_on(server->port());
  qd::ImapLimits limits;
  if (state.range(0) > 0) limits.client.command = std::chrono::milliseconds(state.range(0));
  // The page FETCH names the fake's 3 messages.
  const auto deadline = limits.client.command + 3 * limits.client.per_message;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto r = qd::test::run_task(qd::sync_folder("INBOX", id, 300, *g_ctx, limits));
    const auto took = std::chrono::steady_clock::now() - started;
    if (r.ok() || r.error().text != "the server took too long to answer") {
      state.SkipWithError(r.ok() ? "the trickle was read whole" : r.error().text.c_str());
      return;
    }
    using s = std::chrono::duration<double>;
    state.counters["failed_after_s"] = s(took).count();
    state.counters["deadline_s"] = s(deadline).count();
  }
}
BENCHMARK(BM_TricklingServer)
    ->Arg(5'000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  g_dv = qd::test::Dovecot::shared(&why);  // its CA signs the fake server's certificate
  if (!g_dv) {
    std::cerr << "no Dovecot: " << why << "\n";
    return 1;
  }
  qd::test::TempDir dir;
  qd::test::ScopedEnv env("APPDATA", dir.path().c_str());
  auto db = qd::setup_store(dir.path() / "data");
  if (!db) {
    std::cerr << db.error().text << "\n";
    return 1;
  }
  qd::TaskContext ctx;
  ctx.db = *db;
  ctx.credentials = qd::make_memory_store();
  (void)qd::keyring_set_password(*ctx.credentials, "me@example.test", "secret");
  g_ctx = &ctx;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
