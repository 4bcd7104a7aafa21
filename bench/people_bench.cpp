// The people, to-do and follow-up commands and the outreach pass over a generated store of
// 100,000 messages (a fifth of them SENT) with about a kilobyte of body each, answered,
// hidden and spam-feedback rows, and 1,000 leads in active sequences.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "outreach/outreach_runner.hpp"
#include "outreach/sequences.hpp"
#include "people/people.hpp"
#include "process_cpu.hpp"
#include "store/setup_store.hpp"
#include "todos/followups.hpp"
#include "todos/todos.hpp"
#include "todos/triage.hpp"

namespace {

using namespace qd;
namespace fs = std::filesystem;

constexpr int kMessages = 100'000;
constexpr int kCorrespondents = 5'000;
constexpr int kLeads = 1'000;
constexpr std::int64_t kNow = 1'640'000'000;

struct Store {
  fs::path dir;
  std::shared_ptr<Db> db;

  Store() {
    std::string tmpl = (fs::temp_directory_path() / "qd-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("APPDATA", dir.c_str(), 1);
    db = setup_store(dir / "data").value();
    auto g = db->lock().value();
    auto& c = g.conn();
    // QD_BENCH_CACHE_MB: a larger page cache than the store's default, to show what the
    // scans of message rows cost once they no longer go through the operating system.
    if (const char* mb = std::getenv("QD_BENCH_CACHE_MB"))
      (void)c.set_pragma("cache_size", "-" + std::to_string(std::atoi(mb) * 1024));
    (void)c.execute("INSERT INTO accounts (name, email) VALUES ('Me', 'me@example.com')");
    (void)c.execute("INSERT INTO accounts (name, email) VALUES ('Work', 'me@work.example')");
    (void)c.execute("INSERT INTO settings (key, value) VALUES ('outreach_from', 'me@example.com')");
    std::mt19937 rng(42);
    const char* words[] = {"the",      "and",   "meeting", "project",  "invoice", "order",
                           "delivery", "price", "offer",   "contract", "team",    "update"};
    auto text = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + words[rng() % 12];
      return s;
    };
    auto person = [&](std::uint32_t k) {
      return "person" + std::to_string(k) + "@company" + std::to_string(k % 700) + ".example";
    };
    auto tx = sql::Transaction::begin(c).value();
    for (int i = 1; i <= kMessages; ++i) {
      const bool sent = i % 5 == 0;
      const std::uint32_t who = rng() % kCorrespondents;
      const std::string body = text(150);
      const std::int64_t date = kNow - 200LL * 86400 + i * 170LL;
      (void)c.execute(
          "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_name, "
          "from_addr, to_addrs, cc, date_ts, body_text, snippet, seen, answered, answered_at) "
          "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,'',?9,?10,?11,?12,?13,?14)",
          {1 + i % 2, sent ? "SENT" : "INBOX", i, "<" + std::to_string(i) + "@x>", text(5),
           sent ? "Me" : "Person " + std::to_string(who), sent ? "me@example.com" : person(who),
           sent ? "Person <" + person(who) + ">, " + person((who + 1) % kCorrespondents)
                : std::string("me@example.com"),
           date, body, body.substr(0, 140), static_cast<int>(rng() % 3 != 0),
           static_cast<int>(!sent && i % 10 == 1),
           !sent && i % 10 == 1 ? sql::Value(date + 3600) : sql::Value(nullptr)});
    }
    // Hidden to-dos and spam feedback.
    (void)c.execute_batch(
        "INSERT INTO todo_hidden (account_id, folder, uid) SELECT account_id, folder, uid FROM "
        "messages WHERE folder='INBOX' AND id % 50 = 3;"
        "INSERT INTO spam_feedback (from_addr, verdict) SELECT from_addr, CASE WHEN id % 2 THEN "
        "'spam' ELSE 'not_spam' END FROM messages WHERE folder='INBOX' AND id % 97 = 0;");
    // Leads in active sequences: one sent touch each, two scheduled in the future. With
    // QD_BENCH_THREADED=1 the leads work at the correspondents' companies and their first
    // touches, sent before all of the mail and with a Message-ID, have every message from those
    // companies asked whether it answers in their thread.
    const bool threaded = std::getenv("QD_BENCH_THREADED") != nullptr;
    for (int i = 0; i < kLeads; ++i) {
      (void)c.execute(
          "INSERT INTO leads (email, name, company, status) VALUES (?1, 'Lee', 'Co', "
          "'in_sequence')",
          {"lead" + std::to_string(i) +
           (threaded ? "@company" + std::to_string(i % 700) : "@buyer" + std::to_string(i)) +
           ".example"});
      const auto lead = c.last_insert_id();
      (void)c.execute("INSERT INTO sequences (lead_id, pathway, status) VALUES (?1, 'p', 'active')",
                      {lead});
      const auto seq = c.last_insert_id();
      for (int step = 1; step <= 3; ++step) {
        (void)c.execute(
            "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, status, "
            "send_at, sent_at) VALUES (?1, ?2, 0, 'Quick question about your stores', 'b', ?3, "
            "?4, ?5)",
            {seq, step, step == 1 ? "sent" : "scheduled", kNow + (step - 2) * 86400LL * 3,
             step == 1 ? sql::Value(kNow - 86400LL * (threaded ? 300 : 3)) : sql::Value(nullptr)});
      }
      if (threaded)
        (void)c.execute("UPDATE sequence_touches SET message_id=?2 WHERE sequence_id=?1 AND step=1",
                        {seq, "<touch-" + std::to_string(i) + "@example.com>"});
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

template <class F>
void run_locked(benchmark::State& state, F fn) {
  auto& s = store();
  auto g = s.db->lock().value();
  for (auto _ : state) {
    auto r = fn(g.conn());
    if (!r) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_People(benchmark::State& state) {
  run_locked(state, [](sql::Connection& c) { return people(c, std::nullopt, std::nullopt); });
}
BENCHMARK(BM_People)->Unit(benchmark::kMillisecond);

// The same after each new message: the kept tallies are read again from the mail, as every
// call did before they were kept.
template <class F>
void run_after_change(benchmark::State& state, F fn) {
  auto& s = store();
  auto g = s.db->lock().value();
  (void)fn(g.conn());  // what is kept between calls is read once, as in a running program
  for (auto _ : state) {
    state.PauseTiming();
    (void)g->execute("UPDATE messages SET seen = 1 - seen WHERE id = 1");
    state.ResumeTiming();
    auto r = fn(g.conn());
    if (!r) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(r);
  }
}

// A new message before each call: a sender and a recipient list the tallies must take in.
void BM_PeopleAfterNewMail(benchmark::State& state) {
  auto& s = store();
  auto g = s.db->lock().value();
  (void)people(g.conn(), std::nullopt, std::nullopt);  // the kept tallies filled once
  std::int64_t uid = 900'000;
  for (auto _ : state) {
    state.PauseTiming();
    ++uid;
    (void)g->execute(
        "INSERT INTO messages (account_id, folder, uid, from_addr, from_name, to_addrs, date_ts) "
        "VALUES (1, ?1, ?2, ?3, 'New Person', ?4, ?5)",
        {uid % 2 ? "INBOX" : "SENT", uid, "new" + std::to_string(uid) + "@example.test",
         "Person 7 <person7@example.test>, new" + std::to_string(uid) + "@example.test", uid});
    state.ResumeTiming();
    auto r = people(g.conn(), std::nullopt, std::nullopt);
    if (!r) state.SkipWithError("command failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PeopleAfterNewMail)->Unit(benchmark::kMillisecond);

void BM_PeopleAfterChange(benchmark::State& state) {
  run_after_change(state, [](sql::Connection& c) { return people(c, std::nullopt, std::nullopt); });
}
BENCHMARK(BM_PeopleAfterChange)->Unit(benchmark::kMillisecond);

void BM_ContactsAfterChange(benchmark::State& state) {
  run_after_change(state,
                   [](sql::Connection& c) { return contacts(c, std::nullopt, std::nullopt); });
}
BENCHMARK(BM_ContactsAfterChange)->Unit(benchmark::kMillisecond);

void BM_ActivateSequenceAfterChange(benchmark::State& state) {
  run_after_change(state, [](sql::Connection& c) -> Result<bool> {
    auto r = activate_sequence(c, 1, {kNow - 86400 * 3, kNow + 86400, kNow + 86400 * 4}, kNow);
    if (!r) return std::move(r).error();
    return true;
  });
}
BENCHMARK(BM_ActivateSequenceAfterChange)->Unit(benchmark::kMillisecond);

void BM_PeopleQuery(benchmark::State& state) {
  run_locked(state, [](sql::Connection& c) { return people(c, "person12", std::nullopt); });
}
BENCHMARK(BM_PeopleQuery)->Unit(benchmark::kMillisecond);

void BM_Contacts(benchmark::State& state) {
  run_locked(state, [](sql::Connection& c) { return contacts(c, std::nullopt, std::nullopt); });
}
BENCHMARK(BM_Contacts)->Unit(benchmark::kMillisecond);

void BM_ContactsQuery(benchmark::State& state) {
  run_locked(state, [](sql::Connection& c) { return contacts(c, "person42", std::nullopt); });
}
BENCHMARK(BM_ContactsQuery)->Unit(benchmark::kMillisecond);

void BM_TriageTodos(benchmark::State& state) {
  run_locked(state, [](sql::Connection& c) { return triage_todos(c); });
}
BENCHMARK(BM_TriageTodos)->Unit(benchmark::kMillisecond);

void BM_ListTodos(benchmark::State& state) {
  run_locked(state, [](sql::Connection& c) { return list_todos(c, std::nullopt); });
}
BENCHMARK(BM_ListTodos)->Unit(benchmark::kMillisecond);

void BM_ListFollowups(benchmark::State& state) {
  run_locked(state,
             [](sql::Connection& c) { return list_followups(c, std::nullopt, std::nullopt); });
}
BENCHMARK(BM_ListFollowups)->Unit(benchmark::kMillisecond);

// activate_sequence runs the reply sweep over every open lead on the main thread.
void BM_ActivateSequence(benchmark::State& state) {
  run_locked(state, [](sql::Connection& c) -> Result<bool> {
    auto r = activate_sequence(c, 1, {kNow - 86400 * 3, kNow + 86400, kNow + 86400 * 4}, kNow);
    if (!r) return std::move(r).error();
    return true;
  });
}
BENCHMARK(BM_ActivateSequence)->Unit(benchmark::kMillisecond);

// One outreach pass with nothing due: the checks of every active sequence in one lock hold.
// `before` runs ahead of each pass, untimed. A thread that takes the store lock every
// millisecond gives the longest wait for it, the pass's longest hold.
template <class Before>
void run_outreach_passes(benchmark::State& state, Before before) {
  auto& s = store();
  TaskContext ctx;
  ctx.db = s.db;
  ctx.clock = Clock::fixed(kNow - 86400);
  OutreachConfig cfg;
  OutreachState st;
  std::atomic<bool> stop{false};
  std::atomic<long long> longest_us{0};
  std::thread probe([&] {
    while (!stop) {
      const auto t0 = std::chrono::steady_clock::now();
      { auto g = s.db->lock(); }
      const long long us = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - t0)
                               .count();
      if (us > longest_us) longest_us = us;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto pass = [&] {
    rt::asio::co_spawn(rt::io(), run_outreach(ctx, cfg, st), rt::asio::use_future).get();
  };
  pass();  // what the passes keep between them is read once, as in a running program
  std::int64_t round = 0;
  std::vector<double> holds;
  // The pass runs on the run time's thread while this one waits: count the whole process.
  const double cpu_start = qd::bench::process_cpu_ms();
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = s.db->lock().value();
      before(g.conn(), ++round);
    }
    longest_us = 0;
    state.ResumeTiming();
    pass();
    holds.push_back(static_cast<double>(longest_us) / 1000.0);
  }
  state.counters["process_cpu_ms"] = benchmark::Counter(qd::bench::process_cpu_ms() - cpu_start,
                                                        benchmark::Counter::kAvgIterations);
  stop = true;
  probe.join();
  std::sort(holds.begin(), holds.end());
  state.counters["median_hold_ms"] = holds[holds.size() / 2];
  state.counters["p99_hold_ms"] = holds[holds.size() * 99 / 100];
  state.counters["longest_hold_ms"] = holds.back();
}

void BM_OutreachPass(benchmark::State& state) {
  run_outreach_passes(state, [](sql::Connection&, std::int64_t) {});
}
BENCHMARK(BM_OutreachPass)->Unit(benchmark::kMillisecond);

// After one message's flag flips, as a sync of flags does.
void BM_OutreachPassAfterChange(benchmark::State& state) {
  run_outreach_passes(state, [](sql::Connection& c, std::int64_t) {
    (void)c.execute("UPDATE messages SET seen = 1 - seen WHERE id = 1");
  });
}
BENCHMARK(BM_OutreachPassAfterChange)->Unit(benchmark::kMillisecond);

// After a new message, inbox and sent in turn.
void BM_OutreachPassAfterNewMail(benchmark::State& state) {
  run_outreach_passes(state, [](sql::Connection& c, std::int64_t round) {
    const std::int64_t uid = 800'000 + round;
    (void)c.execute(
        "INSERT INTO messages (account_id, folder, uid, from_addr, from_name, to_addrs, subject, "
        "date_ts) VALUES (1, ?1, ?2, ?3, 'New Person', ?4, 'Re: stores', ?5)",
        {uid % 2 ? "INBOX" : "SENT", uid, "new" + std::to_string(uid) + "@company3.example",
         "Person 7 <person7@company7.example>", kNow - 3600});
  });
}
BENCHMARK(BM_OutreachPassAfterNewMail)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
