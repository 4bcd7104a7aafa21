// Outreach's look for replies filed away, against a private Dovecot: an account of 30 folders
// (the inbox, the five special-use ones and 24 of the user's, 200 messages each, some from
// leads), asked on one connection for the 40 leads of a run (the search alone), and a whole
// runner pass with 40 due touches (the store's checks, the search and the sends, which a stub
// answers at once).
#include <benchmark/benchmark.h>

#include <iostream>
#include <string>
#include <vector>

#include "mail/account/mail_credentials.hpp"
#include "outreach/filed_replies.hpp"
#include "outreach/outreach_runner.hpp"
#include "platform/credentials.hpp"
#include "process_cpu.hpp"
#include "support/dovecot.hpp"
#include "support/mail_store.hpp"
#include "support/run_task.hpp"

namespace {

// The four constants' callers share one layout: lead(i) builds the address used in the mailboxes,
// in the search questions and in the leads table, so changing kLeads moves all three together.
// main makes kOwnFolders mailboxes on top of the six listed there, 30 in all, and puts kPerFolder
// messages in each, which is 6,000.
constexpr int kLeads = 40;
constexpr int kOwnFolders = 24;
constexpr int kPerFolder = 200;

// main sets these three before it runs the benchmarks; account() dereferences g_dv without a
// check, so nothing may call it earlier.
qd::test::Dovecot* g_dv = nullptr;
qd::test::MailUser g_user;
std::shared_ptr<qd::CredentialStore> g_creds;

std::string lead(int i) {
  return "lead" + std::to_string(i) + "@buyer" + std::to_string(i) + ".test";
}

// Mostly other senders; every 50th message is a lead's automatic answer, so that the search
// finds and reads some and the pass still sends.
std::string message(int folder, int i) {
  // This picks i = 0, 50, 100 and 150, four per folder. Adding the folder number spreads them:
  // folder 0 gets leads 0, 10, 20 and 30, folder 1 gets 1, 11, 21 and 31, and over 30 folders each
  // lead has exactly three messages.
  const bool from_lead = i % 50 == 0;
  const std::string from =
      from_lead ? lead((folder + i) % kLeads)
                : "s" + std::to_string(i) + "@other" + std::to_string(folder) + ".test";
  return "From: " + from +
         "\r\nTo: sales@example.test\r\nSubject: " + (from_lead ? "Automatic reply: " : "Order ") +
         std::to_string(folder) + "-" + std::to_string(i) +
         "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <f" + std::to_string(folder) +
         "." + std::to_string(i) + "@example.test>\r\n\r\nPrices attached.\r\n";
}

qd::AccountRecord account() {
  qd::AccountRecord a;
  a.id = 1;
  a.email = g_user.address;
  a.imap_host = g_dv->host();
  a.imap_port = g_dv->port();
  // The address doubles as the key of the password: main stores it under the same string, so the
  // two must change together.
  a.secret_ref = g_user.address;
  return a;
}

std::vector<qd::FiledAsk> asks(std::int64_t since) {
  std::vector<qd::FiledAsk> out;
  for (int i = 0; i < kLeads; ++i) out.push_back({lead(i), since});
  return out;
}

void report_cpu(benchmark::State& state, double cpu_start) {
  state.counters["process_cpu_ms"] = benchmark::Counter(qd::bench::process_cpu_ms() - cpu_start,
                                                        benchmark::Counter::kAvgIterations);
}

void BM_FiledSearch40Leads30Folders(benchmark::State& state) {
  const double cpu_start = qd::bench::process_cpu_ms();
  // Three days is 259,200 seconds, the same distance the runner benchmark puts between now and its
  // sent touches.
  const std::int64_t since = static_cast<std::int64_t>(std::time(nullptr)) - 3 * 86400;
  for (auto _ : state) {
    qd::FiledMail got = qd::test::run_task(
        qd::search_filed_mail(account(), g_creds, asks(state.range(0) ? since : 0)));
    // A pass that left something unsearched did less work, so its time would mislead; the first
    // reason is reported and the run ends.
    if (!got.unsearched.empty()) {
      state.SkipWithError(got.unsearched.begin()->second.c_str());
      return;
    }
    benchmark::DoNotOptimize(got);
  }
  report_cpu(state, cpu_start);
}
// 1: each lead written to three days ago (SINCE narrows); 0: never written to (no bound).
BENCHMARK(BM_FiledSearch40Leads30Folders)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5);

void BM_OutreachRun40DueTouches(benchmark::State& state) {
  qd::test::MailStore store;
  store.exec(
      "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
      "secret_ref) VALUES (1, 'Sales', ?1, ?2, ?3, '127.0.0.1', 465, ?1)",
      {g_user.address, g_dv->host(), std::int64_t(g_dv->port())});
  store.exec("INSERT INTO settings (key, value) VALUES ('outreach_from', ?1)", {g_user.address});
  // One reading of the clock serves both the seeded times and ctx.clock, so what is due does not
  // shift while the iterations run.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  for (int i = 0; i < kLeads; ++i) {
    store.exec(
        "INSERT INTO leads (id, email, name, company, status) VALUES (?1, ?2, 'Ann', "
        "'Acme', 'in_sequence')",
        {i + 1, lead(i)});
    store.exec(
        "INSERT INTO sequences (id, lead_id, pathway, status) VALUES (?1, ?1, 'p', "
        "'active')",
        {i + 1});
    store.exec(
        "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, "
        "status, send_at, sent_at) VALUES (?1, 1, 0, 'Hi', 'Hello', 'sent', ?2, ?2)",
        {i + 1, now - 3 * 86400});
    // Step 2 is the one due touch of each sequence, a minute late. Step 1 is already sent and step
    // 3 lies a week ahead, so a pass has 40 touches to send at most.
    store.exec(
        "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, "
        "status, send_at) VALUES (?1, 2, 0, 'Hi', 'Hello', 'scheduled', ?2)",
        {i + 1, now - 60});
    store.exec(
        "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, "
        "status, send_at) VALUES (?1, 3, 0, 'Hi', 'Hello', 'scheduled', ?2)",
        {i + 1, now + 7 * 86400});
  }
  qd::TaskContext ctx;
  ctx.db = store.db();
  ctx.credentials = g_creds;
  ctx.clock = qd::Clock{[now] { return now; }};
  qd::OutreachConfig cfg;
  int sent = 0;
  // The coroutine reads its capture through the closure kept in cfg, and that points at the local
  // sent, so both must outlive the pass; run_task is called while they are in scope.
  cfg.send = [&sent](const qd::AccountRecord&,
                     const qd::SendInput&) -> qd::rt::Task<qd::Result<std::string>> {
    ++sent;
    co_return "<touch-" + std::to_string(sent) + "@example.com>";
  };
  cfg.find_filed = [](const qd::AccountRecord& a, std::vector<qd::FiledAsk> asked) {
    return qd::search_filed_mail(a, g_creds, std::move(asked));
  };
  const double cpu_start = qd::bench::process_cpu_ms();
  for (auto _ : state) {
    // A fresh state for each pass keeps what one pass remembers from shortening the next.
    qd::OutreachState runner;
    qd::test::run_task(qd::run_outreach(ctx, cfg, runner));
    state.PauseTiming();
    if (!runner.held.empty()) {
      state.SkipWithError(runner.held.front().why.c_str());
      return;
    }
    // Puts back what the pass changed, untimed: step 2 is due again and the sequences are active,
    // otherwise later iterations would find nothing to send.
    store.exec("UPDATE sequence_touches SET status='scheduled', sent_at=NULL WHERE step=2");
    store.exec("UPDATE sequences SET status='active'");
    state.ResumeTiming();
  }
  // The total is divided by the iterations, so 400 sends over 10 passes show as 40; a lower figure
  // means some touches were not sent.
  state.counters["sent_per_run"] = benchmark::Counter(sent, benchmark::Counter::kAvgIterations);
  report_cpu(state, cpu_start);
}
BENCHMARK(BM_OutreachRun40DueTouches)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  g_dv = qd::test::Dovecot::shared(&why);
  if (!g_dv) {
    std::cerr << "no Dovecot: " << why << "\n";
    return 1;
  }
  g_user = g_dv->new_user(true);
  g_creds = qd::make_memory_store();
  if (!qd::keyring_set_password(*g_creds, g_user.address, g_user.password).ok()) return 1;
  // INBOX and the fixture's Sent, Drafts, Trash, Junk and Archive, and the user's own.
  std::vector<std::string> folders = {"INBOX", "Junk", "Archive", "Sent", "Drafts", "Trash"};
  // INBOX and the special-use folders are not created here, since the fixture has them; just the
  // user's own need making.
  for (int f = 0; f < kOwnFolders; ++f) {
    const std::string name = "Buyers " + std::to_string(f);
    if (g_dv->doveadm({"mailbox", "create", "-u", g_user.address, name}) != 0) return 1;
    folders.push_back(name);
  }
  // The position in the list is the folder number message() gets, so INBOX is 0 and "Buyers 0" is
  // 6.
  for (std::size_t f = 0; f < folders.size(); ++f) {
    std::vector<std::string> mail;
    for (int i = 0; i < kPerFolder; ++i) mail.push_back(message(static_cast<int>(f), i));
    if (!g_dv->save_all(g_user, folders[f], mail)) {
      std::cerr << "seeding " << folders[f] << " failed\n";
      return 1;
    }
  }
  // Seeding is finished before the library starts, so none of it falls into a measurement.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
