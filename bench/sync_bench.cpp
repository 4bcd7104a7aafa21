// Folder synchronisation of a 50,000-message inbox on a private Dovecot: sync_folder with a
// page of 300 on a fresh connection, store writes included, then Python's imaplib reading the
// same 300 headers on the same server; last, one deep synchronisation of that inbox and the
// longest time it held the store lock.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "mail/account/mail_credentials.hpp"
#include "mail/sync/deep_sync.hpp"
#include "mail/sync/sync_folder.hpp"
#include "platform/credentials.hpp"
#include "process_cpu.hpp"
#include "store/setup_store.hpp"
#include "support/dovecot.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace {

// QD_BENCH_MESSAGES seeds a smaller inbox (at least the page of 300).
int message_count() {
  const char* v = std::getenv("QD_BENCH_MESSAGES");
  const int n = v ? std::atoi(v) : 0;
  return n >= 300 ? n : 50'000;
}
const int kMessages = message_count();

qd::test::Dovecot* g_dv = nullptr;
qd::test::MailUser g_user;
qd::TaskContext* g_ctx = nullptr;
std::int64_t g_account = 0;

std::string message(int i) {
  return "From: \"Sender " + std::to_string(i) + "\" <s" + std::to_string(i) +
         "@example.test>\r\nTo: buyer@example.test\r\nSubject: =?UTF-8?Q?Angebot_Nr=2E_" +
         std::to_string(i) + "_f=C3=BCr_Stahlrohre?=\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n" +
         "Message-ID: <bench" + std::to_string(i) +
         "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
         "boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nPrices attached.\r\n--b\r\n"
         "Content-Type: application/pdf; name=q.pdf\r\nContent-Disposition: attachment\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
}

// Writes the messages straight into the user's maildir (one saved through Dovecot first, so
// the folders exist with the right owner).
bool seed_maildir() {
  if (!g_dv->save(g_user, "INBOX", message(0))) return false;
  const auto cur = g_dv->dir() / "home" / g_user.address / "Maildir" / "cur";
  struct stat st {};
  if (::stat(cur.c_str(), &st) != 0) return false;
  for (int i = 1; i < kMessages; ++i) {
    const auto file = cur / ("1765000000." + std::to_string(i) + ".bench:2,");
    std::ofstream(file, std::ios::binary) << message(i);
    if (::chown(file.c_str(), st.st_uid, st.st_gid) != 0) return false;
  }
  return true;
}

void clear_inbox_rows() {
  auto g = g_ctx->db->lock();
  (void)g->conn().execute("DELETE FROM messages");
  (void)g->conn().execute("DELETE FROM folders");
}

void BM_SyncAccountInbox300(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clear_inbox_rows();
    state.ResumeTiming();
    const double cpu_start = qd::bench::process_cpu_ms();
    auto n = qd::test::run_task(qd::sync_folder("INBOX", g_account, 300, *g_ctx));
    cpu += qd::bench::process_cpu_ms() - cpu_start;
    if (!n.ok() || *n != 300) {
      state.SkipWithError(n.ok() ? "short page" : n.error().text.c_str());
      return;
    }
  }
  state.counters["process_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SyncAccountInbox300)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  g_dv = qd::test::Dovecot::shared(&why);
  if (!g_dv) {
    std::cerr << "no Dovecot: " << why << "\n";
    return 1;
  }
  g_user = g_dv->new_user(true);
  if (!seed_maildir()) {
    std::cerr << "seeding failed\n";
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
  (void)qd::keyring_set_password(*ctx.credentials, g_user.address, g_user.password);
  {
    auto g = (*db)->lock();
    (void)g->conn().execute(
        "INSERT INTO accounts (name, email, imap_host, imap_port, secret_ref) VALUES "
        "('Bench', ?1, ?2, ?3, ?1)",
        {g_user.address, g_dv->host(), int(g_dv->port())});
    g_account = g->conn().last_insert_id();
  }
  g_ctx = &ctx;
  // Dovecot indexes the new files on the first look; that is not what is measured.
  (void)qd::test::run_task(qd::sync_folder("INBOX", g_account, 300, ctx));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::string cmd = std::string("/usr/bin/python3 '") + QD_SOURCE_DIR +
                          "/bench/imaplib_steps.py' " + g_dv->host() + " " +
                          std::to_string(g_dv->port()) + " '" + g_user.address + "' '" +
                          g_user.password + "' '" + g_dv->ca_file().string() + "' 50";
  const std::string deep_cmd = cmd.substr(0, cmd.size() - 2) + "3 deep";
  std::cout << "Python imaplib, same server, medians in ms:\n" << std::flush;
  if (std::system(cmd.c_str()) != 0) return 1;
  std::cout << "Python imaplib, the whole inbox in pages of 200 on one connection, median of 3:\n"
            << std::flush;
  if (std::system(deep_cmd.c_str()) != 0) return 1;

  // The deep synchronisation, then again without the triggers that keep the correspondents'
  // tallies and the contact texts (they fire on deletes and updates only): the difference in
  // the time its writes held the store is what they cost.
  // A first run grows the store's file; the measured ones reuse its pages alike.
  clear_inbox_rows();
  (void)qd::test::run_task(qd::deep_sync(ctx, {}));
  bool ok = true;
  for (const bool noted : {true, false}) {
    clear_inbox_rows();
    if (!noted) {
      auto g = g_ctx->db->lock();
      (void)g->conn().execute_batch(
          "DROP TRIGGER IF EXISTS correspondents_ad; DROP TRIGGER IF EXISTS correspondents_au;");
    }
    qd::DeepSyncOptions opt;
    std::chrono::steady_clock::duration longest{};
    std::chrono::steady_clock::duration held{};
    opt.on_lock_hold = [&](auto d) {
      longest = std::max(longest, d);
      held += d;
    };
    const double cpu_start = qd::bench::process_cpu_ms();
    const auto started = std::chrono::steady_clock::now();
    auto n = qd::test::run_task(qd::deep_sync(ctx, opt));
    const auto took = std::chrono::steady_clock::now() - started;
    const double cpu = qd::bench::process_cpu_ms() - cpu_start;
    using ms = std::chrono::duration<double, std::milli>;
    std::cout << "deep_sync" << (noted ? "" : " without the tally triggers") << ": "
              << (n.ok() ? std::to_string(*n) : n.error().text) << " headers in "
              << ms(took).count() << " ms (process CPU " << cpu
              << " ms); store writes held the lock " << ms(held).count() << " ms, longest hold "
              << ms(longest).count() << " ms\n";
    ok = ok && n.ok();
  }
  return ok ? 0 : 1;
}
