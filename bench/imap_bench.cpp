// A fresh connection (TLS, LOGIN, SELECT INBOX), and that plus the page of the 300 newest
// headers that folder synchronisation reads (header_page), against a private Dovecot; then the same
// steps with Python's imaplib on the same server in the same run, for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "mail/imap/imap_client.hpp"
#include "process_cpu.hpp"
#include "support/dovecot.hpp"
#include "support/run_task.hpp"

namespace {

// Both globals are set in main before the benchmarks run; params() reads them without a check.
qd::test::Dovecot* g_dv = nullptr;
qd::test::MailUser g_user;

qd::imap::ConnectParams params() {
  return {g_dv->host(), g_dv->port(), g_user.address, g_user.password, {}};
}

// Body of both benchmarks; page adds the header fetch, so the difference between the two is the
// cost of that page.
void connect_select(benchmark::State& state, bool page) {
  const double cpu_start = qd::bench::process_cpu_ms();
  for (auto _ : state) {
    auto c = qd::test::run_task(qd::imap::Client::connect(params()));
    if (!c.ok()) {
      state.SkipWithError(c.error().text.c_str());
      return;
    }
    auto sel = qd::test::run_task((*c)->select("INBOX"));
    if (page) {
      auto p = qd::test::run_task((*c)->header_page("INBOX", 0, 300));
      // main saves exactly 300 messages, so a shorter page counts as a failure. There is no return
      // here, and the logout below still runs.
      if (!p.ok() || p->size() != 300) state.SkipWithError("page failed");
    }
    // The logout lies inside the timed loop and is part of the reported time.
    qd::test::run_task((*c)->logout());
    benchmark::DoNotOptimize(sel);
  }
  // kAvgIterations divides the total by the iterations: 200 ms over 40 connections shows as 5.
  state.counters["process_cpu_ms"] = benchmark::Counter(qd::bench::process_cpu_ms() - cpu_start,
                                                        benchmark::Counter::kAvgIterations);
}

void BM_ConnectLoginSelect(benchmark::State& s) {
  connect_select(s, false);
}
void BM_ConnectLoginSelectPage300(benchmark::State& s) {
  connect_select(s, true);
}
BENCHMARK(BM_ConnectLoginSelect)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(5);
BENCHMARK(BM_ConnectLoginSelectPage300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5);

// The number makes sender, subject and Message-ID distinct. The subject is an encoded word that
// has to be decoded: for 7 it reads "Angebot Nr. 7 für Stahlrohre". The PDF part gives the message
// an attachment.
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

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  g_dv = qd::test::Dovecot::shared(&why);
  if (!g_dv) {
    std::cerr << "no Dovecot: " << why << "\n";
    return 1;
  }
  g_user = g_dv->new_user(true);
  // The count must match the 300 headers that connect_select asks for and checks.
  for (int i = 0; i < 300; ++i) {
    if (!g_dv->save(g_user, "INBOX", message(i))) {
      std::cerr << "seeding failed\n";
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The script runs after the benchmarks, on the same mailbox; its last argument, 40, equals the
  // iterations of BM_ConnectLoginSelect. Single quotes keep the shell from splitting the values.
  const std::string cmd = std::string("/usr/bin/python3 '") + QD_SOURCE_DIR +
                          "/bench/imaplib_steps.py' " + g_dv->host() + " " +
                          std::to_string(g_dv->port()) + " '" + g_user.address + "' '" +
                          g_user.password + "' '" + g_dv->ca_file().string() + "' 40";
  // Flushed because the child writes to the same output itself, and its lines could otherwise come
  // before this heading.
  std::cout << "Python imaplib, same server, medians in ms:\n" << std::flush;
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
