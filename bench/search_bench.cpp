// Local search against a dedicated mail indexer (notmuch 0.37 with Xapian, in-process through
// its Python binding) on the same generated corpus, the peak memory of a search with a
// 1,000,000-character term, and the full-text backfill's wall time and longest lock wait.
//
//   build/search_bench [--reps N] [--no-backfill | --backfill-only | --merge-down-only]
//                      [--peer-backfill]  (then `notmuch new` from nothing, timed the same way)
//                      [--hold-ms N] [--merge-pages N]  (the task's hold target and merge cap)
//   build/search_bench --query Q      (one query of the reused corpus, 200 times, for perf)
//
// QD_BENCH_DIR chooses where the corpus lives (default: the temp folder); the store, the
// maildir and the notmuch database are kept there and reused by later runs of the same seed.
// Both sides answer what the message list needs: the newest 100 matches.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "search/fts_index.hpp"
#include "search/message_search.hpp"
#include "store/setup_store.hpp"
#include "worker/fts_backfill.hpp"

namespace {

using namespace qd;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// Seeds both the vocabulary and the mails and is part of the folder name, so a new value starts a
// new corpus beside the old one. A change to kMessages, kVocabulary or the generating code keeps
// the name, and generate() goes on reusing the old data until the folder is removed.
constexpr std::uint32_t kSeed = 20261214;
constexpr int kMessages = 100'000;
constexpr int kVocabulary = 60'000;

double ms_since(SteadyClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

// Function words first, then made-up words, a few in every hundred with a letter beyond ASCII.
std::vector<std::string> make_vocabulary() {
  // The position is the rank that Corpus weighs by, so the order sets how often each word is
  // written: "the" at 0 is the most frequent entry, "invoice" stands at 28. Made-up words start at
  // 48.
  std::vector<std::string> v = {
      "the",      "and",     "you",     "for",      "that",    "with",    "this",     "have",
      "are",      "not",     "will",    "from",     "your",    "please",  "can",      "all",
      "would",    "there",   "what",    "about",    "which",   "their",   "when",     "make",
      "thanks",   "regards", "meeting", "project",  "invoice", "payment", "order",    "delivery",
      "schedule", "report",  "quarter", "budget",   "review",  "update",  "contract", "proposal",
      "customer", "support", "team",    "tomorrow", "monday",  "friday",  "office",   "attached"};
  std::mt19937 rng(kSeed);
  const char* syll[] = {"ka",  "lo",  "mi",  "ren", "sto", "vel", "dor", "an",  "qui",
                        "bra", "tes", "mun", "zel", "hof", "ber", "lin", "gar", "ost",
                        "pra", "ni",  "tu",  "se",  "ma",  "rik", "fen", "ul",  "ko"};
  const char* wide[] = {"ü", "ö", "ä", "ß", "é", "ž", "ø"};
  while (static_cast<int>(v.size()) < kVocabulary) {
    std::string s;
    // Two to four syllables.
    const int n = 2 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) {
      s += syll[rng() % std::size(syll)];
      // The wide letter follows a syllable and never opens a word, so the first byte of a made-up
      // word is always ASCII. Corpus::next relies on that when it capitalizes a name.
      if (rng() % 40 == 0) s += wide[rng() % std::size(wide)];
    }
    // Repeats are kept: 27 syllables make just 729 pairs, while about a third of the words have
    // two syllables, so a short word usually stands at several ranks and its share of the text is
    // the sum of theirs.
    v.push_back(s);
  }
  return v;
}

struct Mail {
  std::string subject, from_name, from_addr, body;
  std::int64_t date = 0;
};

// The corpus, message by message, the same for every run: Zipf-distributed words, bodies of
// 1 to 2.5 KB, dates rising with the id but jittered so the two orders differ.
struct Corpus {
  std::vector<std::string> words = make_vocabulary();
  // Running share of the text up to and including each rank, parallel to words and ending at 1.
  std::vector<double> cdf;
  std::mt19937_64 rng{kSeed};

  // The weight of rank r is 1 / (r + 1.5)^1.05, and dividing by the total turns the running sums
  // into shares. "the" weighs about 0.65 and "invoice" about 0.029, so the first is written some
  // 23 times as often.
  Corpus() {
    double sum = 0;
    for (int r = 0; r < kVocabulary; ++r) {
      sum += 1.0 / std::pow(r + 1.5, 1.05);
      cdf.push_back(sum);
    }
    for (auto& c : cdf) c /= sum;
  }
  const std::string& word() {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // The first rank whose running share reaches u is the word drawn, so a rank is hit in
    // proportion to its weight. The clamp keeps the index inside words should the search run to
    // the end.
    const auto it = std::lower_bound(cdf.begin(), cdf.end(), u);
    return words[std::min<std::size_t>(it - cdf.begin(), words.size() - 1)];
  }
  // The size is tested before a word is added, so the text is at least this many bytes and
  // overshoots by less than one separator and one word. Sizes are in bytes, and a wide letter
  // counts as two.
  std::string words_up_to(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) {
      // About one separator in fourteen ends a sentence and a line.
      if (!s.empty()) s += (rng() % 14 == 0) ? ".\n" : " ";
      s += word();
    }
    return s;
  }
  // Every field draws from the one generator, so a mail depends on all the draws before it, and i
  // moves nothing but the date. Calls must run from 1 upward without gaps, and an added or
  // reordered draw changes every later mail.
  Mail next(int i) {
    Mail m;
    m.subject = words_up_to(20 + rng() % 40);
    // Ranks 200 to 5199 lie past the 48 fixed words, so sender names are always made-up ones.
    const std::string& name = words[200 + rng() % 5000];
    m.from_name = name;
    // Upper-cases a single byte, which is enough because these words begin with an ASCII letter.
    // The address below keeps the lower-case form.
    m.from_name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(m.from_name[0])));
    m.from_addr = name + "@" + words[300 + rng() % 500] + ".example";
    m.body = words_up_to(1000 + rng() % 1500);
    // Mails are 300 s apart with a shift of -3600 to +3599 s, so a mail can be dated before
    // another whose id is up to 23 lower (23 * 300 = 6900 s, within the 7199 s spread).
    m.date = 1'600'000'000 + i * 300LL + static_cast<std::int64_t>(rng() % 7200) - 3600;
    return m;
  }
};

// The time is broken down as UTC, which is what makes the fixed +0000 right. The English day and
// month names that mail needs come from the C locale a program starts in.
std::string rfc2822(std::int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// Generates the store and the maildir once.
void generate(const fs::path& root) {
  // Only the marker's existence counts. It is written last, so a run that was cut short leaves
  // none and the next one starts over.
  const fs::path done = root / "generated";
  if (fs::exists(done)) return;
  // Also takes away the notmuch database inside mail, so a regenerated corpus is never searched
  // through an index of the former one.
  fs::remove_all(root);
  // A maildir consists of cur, new and tmp; the mails all go to cur, as already seen ones.
  fs::create_directories(root / "mail" / "cur");
  fs::create_directories(root / "mail" / "new");
  fs::create_directories(root / "mail" / "tmp");
  ::setenv("APPDATA", root.c_str(), 1);
  auto db = setup_store(root / "data").value();
  auto g = db->lock().value();
  auto& c = g.conn();
  (void)c.execute("INSERT INTO accounts (name, email) VALUES ('Me', 'me@example.com')");
  // One transaction spans all the inserts; without it each of the 100,000 rows would be a commit
  // of its own.
  auto tx = sql::Transaction::begin(c).value();
  Corpus corpus;
  // The number i is at once row id, uid, Message-ID and file name, which lets a hit on one side be
  // found again on the other.
  for (int i = 1; i <= kMessages; ++i) {
    const Mail m = corpus.next(i);
    (void)c.execute(
        "INSERT INTO messages (id, account_id, folder, uid, message_id, subject, from_name, "
        "from_addr, to_addrs, cc, date_ts, body_text, snippet, seen) VALUES "
        "(?1,1,'INBOX',?1,?2,?3,?4,?5,'me@example.com','',?6,?7,?8,1)",
        {i, "<" + std::to_string(i) + "@bench>", m.subject, m.from_name, m.from_addr, m.date,
         m.body, m.body.substr(0, 140)});
    // The suffix ":2,S" is the maildir flag for a seen message and matches seen = 1 in the store.
    std::ofstream f(root / "mail" / "cur" / (std::to_string(i) + ":2,S"), std::ios::binary);
    f << "From: " << m.from_name << " <" << m.from_addr
      << ">\nTo: me@example.com\nSubject: " << m.subject << "\nDate: " << rfc2822(m.date)
      << "\nMessage-ID: <" << i
      << "@bench>\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n\n"
      << m.body << "\n";
  }
  (void)tx.commit();
  g.unlock();
  // Written after the commit and the last mail file, as its presence declares both complete.
  std::ofstream(done) << "seed " << kSeed << "\n";
}

std::string notmuch_script() {
  // Beside this file; the build may name sources by a relative path, so not through __FILE__.
  return (fs::path(QD_BENCH_SOURCE_DIR) / "bench" / "notmuch_side.py").string();
}

// Indexes the maildir with notmuch once; returns the seconds it took (0 when reused).
double notmuch_index(const fs::path& root) {
  // The database folder is the sign of an earlier indexing; removing it forces a new one.
  if (fs::exists(root / "mail" / ".notmuch")) return 0;
  const std::string cmd =
      "/usr/bin/python3 " + notmuch_script() + " index '" + (root / "mail").string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  double secs = 0;
  // Takes one number from the script's output; -1 stands for output that does not start with one.
  if (p && std::fscanf(p, "%lf", &secs) != 1) secs = -1;
  if (p) ::pclose(p);
  return secs;
}

// Times in milliseconds, for either side. The median is element n / 2 of the sorted runs, and hits
// is -1 when our search failed.
struct Timing {
  double median = 0, worst = 0;
  long hits = 0;
  double cpu = 0;  // median CPU time of the searching thread: what a loaded machine's waits leave
};

// Queries go in through a file on standard input, one per line, so their text needs no shell
// quoting. The answers are read as one line of four numbers per query, in the same order.
std::vector<Timing> notmuch_search(const fs::path& root, const std::vector<std::string>& queries,
                                   int reps) {
  const fs::path in = root / "queries.txt";
  {
    // The inner block closes the stream, so the queries are on disk before the script opens the
    // file.
    std::ofstream f(in);
    for (const auto& q : queries) f << q << "\n";
  }
  const std::string cmd = "/usr/bin/python3 " + notmuch_script() + " search '" +
                          (root / "mail").string() + "' " + std::to_string(reps) + " < '" +
                          in.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::vector<Timing> out;
  Timing t;
  // Ends at the first line without four numbers, so the result can be shorter than queries, or
  // empty when the script failed; main() checks for that.
  while (p && std::fscanf(p, "%lf %lf %ld %lf", &t.median, &t.worst, &t.hits, &t.cpu) == 4)
    out.push_back(t);
  if (p) ::pclose(p);
  return out;
}

// `notmuch new` into a database of its own (the kept one stays): wall and CPU seconds.
std::pair<double, double> notmuch_fresh_index(const fs::path& root) {
  const std::string cmd = "/usr/bin/python3 " + notmuch_script() + " fresh '" +
                          (root / "mail").string() + "' '" + (root / "notmuch-fresh").string() +
                          "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  double wall = -1, cpu = -1;
  // A partial read may have filled wall already, so both go back to -1 together.
  if (p && std::fscanf(p, "%lf %lf", &wall, &cpu) != 2) wall = cpu = -1;
  if (p) ::pclose(p);
  return {wall, cpu};
}

// This process's CPU time, every thread, user and system.
double process_cpu_s() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Counts the calling thread alone, so the two readings around a search must be taken on the thread
// that runs it.
double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Runs the query reps times and keeps the spread of the times, while hits and plan come from the
// last run. reps has to be at least 1, as the medians index the sorted vectors.
Timing ours(Db& db, const std::string& q, bool index, int reps, SearchWork* plan) {
  std::vector<double> times, cpu;
  Timing t;
  for (int i = 0; i < reps; ++i) {
    const double c0 = thread_cpu_ms();
    const auto t0 = SteadyClock::now();
    // The lock is taken inside the timed part, so waiting for it counts as search time. The guard
    // goes at the end of each round, which lets other threads in between runs.
    auto g = db.lock().value();
    SearchWork work;
    auto r = search_messages(g.conn(), q, std::nullopt, index, &work);
    times.push_back(ms_since(t0));
    cpu.push_back(thread_cpu_ms() - c0);
    t.hits = r ? static_cast<long>(r->size()) : -1;
    *plan = work;
  }
  // Wall and CPU times are sorted apart, so the two medians can come from different runs. With 21
  // runs element 10 is the exact middle; with 200, element 100 is the upper of the two middle
  // ones.
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  t.cpu = cpu[cpu.size() / 2];
  t.median = times[times.size() / 2];
  t.worst = times.back();
  return t;
}

// The word index is looked at first because it shares its plan values with other paths: FullText
// prints as "words" with it and as "statement" without.
const char* plan_name(const SearchWork& w) {
  if (w.word_index && w.plan == SearchPlan::FullText) return "words";
  if (w.word_index && w.plan == SearchPlan::RecentIds) return "recent words";
  switch (w.plan) {
    case SearchPlan::Nothing:
      return "nothing";
    case SearchPlan::Window:
      return "window";
    case SearchPlan::RecentIds:
      return "recent ids";
    case SearchPlan::FullText:
      return "statement";
    case SearchPlan::Narrowed:
      return "narrowed";
    case SearchPlan::Pattern:
      return "statement";
    case SearchPlan::PatternWalk:
      return "walk";
  }
  return "?";
}

// The full-text backfill as the program runs it (its pauses included), from an empty index,
// with a probe that takes the store lock every 2 ms and notes the longest wait. With
// `merge_down_only` the task runs on the complete index as at a later start: only the word
// index's merge-down.
// Settings of the task that a run may change (`--hold-ms`, `--merge-pages`), to weigh them.
struct TaskSettings {
  int hold_ms = 0;      // 0: the task's default
  int merge_pages = 0;  // 0: the task's default
};

void backfill(const fs::path& root, const std::shared_ptr<Db>& db, const TaskSettings& settings,
              bool merge_down_only = false) {
  // The block ends before the task starts, which frees the lock, and the checkpoint empties the
  // write-ahead log, so writing back the emptied index is not charged to the measured run.
  if (!merge_down_only) {
    // Emptying a full index is one long statement that a first run never has: done before
    // the clock starts, the task then resumes from the top.
    auto g = db->lock().value();
    (void)g->execute("DELETE FROM settings WHERE key = 'fts_ready'");
    (void)fts_backfill_begin(g.conn(), std::nullopt);
    (void)g->execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  App app;
  app.manage(db);
  FtsBackfillConfig cfg;
  // The wait before the first step would only lengthen the measured time; the pauses between steps
  // stay.
  cfg.initial_delay = std::chrono::milliseconds(0);
  // One option moves both targets, so index steps and merge steps aim at the same hold. Zero or
  // less keeps the configured defaults.
  if (settings.hold_ms > 0) {
    cfg.hold_target = std::chrono::milliseconds(settings.hold_ms);
    cfg.merge_target = std::chrono::milliseconds(settings.hold_ms);
  }
  if (settings.merge_pages > 0) cfg.merge_pages = settings.merge_pages;
  std::printf("task: holds toward %lld ms, merge steps of at most %d pages\n",
              static_cast<long long>(cfg.hold_target.count()), cfg.merge_pages);
  // The task gets a pointer to this local, which is fine because the function blocks until the
  // task has finished; the value is then printed as "complete".
  std::atomic<bool> flag{false};
  cfg.flag = &flag;
  // The task's own holds by step: the probe's waits say how long others waited, these say
  // which step made them wait, and the thread's CPU time inside a hold tells work from
  // waiting for a core.
  struct Hold {
    double ms = 0, cpu_ms = 0;
    std::int64_t pages = 0;
    int budget = 0;
    std::int64_t preempted = 0, blocked = 0;
  };
  std::map<std::string, std::vector<Hold>> holds;
  // The step name is copied into the key, so the table does not depend on the text h.step refers
  // to. holds has no lock of its own and is read only after the task's future is ready.
  cfg.on_hold = [&](const FtsHold& h) {
    holds[std::string(h.step)].push_back(
        Hold{std::chrono::duration<double, std::milli>(h.held).count(),
             std::chrono::duration<double, std::milli>(h.cpu).count(), h.pages, h.budget,
             h.preempted, h.blocked});
  };
  std::atomic<bool> stop{false};
  // This and probes are plain variables written by the probe thread; they may be read only after
  // the join below.
  double longest_wait = 0;
  long probes = 0;
  std::thread probe([&] {
    while (!stop.load()) {
      const auto t0 = SteadyClock::now();
      auto g = db->lock();
      longest_wait = std::max(longest_wait, ms_since(t0));
      ++probes;
      // Released before the sleep. Left to the end of the loop body, the guard would keep the
      // store locked through the 2 ms and slow the task being measured.
      if (g) g->unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto t0 = SteadyClock::now();
  const double cpu0 = process_cpu_s();
  // The task runs on the runtime's own context while get() blocks here, which keeps every local
  // that cfg points to alive until it is done.
  rt::asio::co_spawn(rt::io(), fts_backfill_task(app.db(), cfg), rt::asio::use_future).get();
  const double secs = ms_since(t0) / 1000.0;
  // CPU time of the whole process, so the probe thread's small share is included.
  const double cpu = process_cpu_s() - cpu0;
  // The probe has to be stopped and joined before its results are read.
  stop = true;
  probe.join();
  std::printf("\n%s of %d messages: %.1f s (%.0f messages/s), CPU %.1f s, complete: %s\n",
              merge_down_only ? "merge-down of the word index" : "backfill", kMessages, secs,
              kMessages / secs, cpu, flag.load() ? "yes" : "no");
  std::printf("longest wait for the store lock during it: %.1f ms (%ld probes every 2 ms)\n",
              longest_wait, probes);
  std::printf(
      "the task's holds of the store lock (ms; cpu = the task thread's CPU time inside; "
      "sums in s):\n"
      "  %-20s %7s %8s %8s %8s %8s %8s %10s %8s %8s %8s %8s\n",
      "step", "holds", "median", "p99", "longest", "its cpu", "over 50", "cpu > 50", "pages",
      "budget", "sum", "sum cpu");
  for (auto& [step, hs] : holds) {
    // The columns below index this order: the middle for the median, the back for the longest hold
    // and its CPU time. A step has an entry only through a recorded hold, so hs is never empty.
    std::sort(hs.begin(), hs.end(), [](const Hold& a, const Hold& b) { return a.ms < b.ms; });
    // Pages and budgets are sorted apart from the times, so their medians and maxima need not
    // belong to the holds printed beside them.
    std::vector<std::int64_t> pages;
    std::vector<int> budgets;
    for (const auto& h : hs) {
      pages.push_back(h.pages);
      budgets.push_back(h.budget);
    }
    std::sort(pages.begin(), pages.end());
    std::sort(budgets.begin(), budgets.end());
    // Applied once to wall time and once to CPU time: many holds over 50 ms with few over 50 ms of
    // CPU mean the thread was waiting inside them, not working.
    const auto over = [&](auto get) {
      return static_cast<long>(
          std::count_if(hs.begin(), hs.end(), [&](const Hold& h) { return get(h) > 50; }));
    };
    double sum = 0, sum_cpu = 0;
    for (const auto& h : hs) {
      sum += h.ms / 1000.0;
      sum_cpu += h.cpu_ms / 1000.0;
    }
    // The p99 index is n * 99 / 100 in whole numbers: 250 holds give element 247, while up to 100
    // holds give the last one, so p99 then equals the longest. Pages and budget print as
    // median/maximum.
    std::printf(
        "  %-20s %7zu %8.1f %8.1f %8.1f %8.1f %8ld %10ld %3lld/%-4lld %3d/%-4d %8.1f %8.1f\n",
        step.c_str(), hs.size(), hs[hs.size() / 2].ms, hs[hs.size() * 99 / 100].ms, hs.back().ms,
        hs.back().cpu_ms, over([](const Hold& h) { return h.ms; }),
        over([](const Hold& h) { return h.cpu_ms; }),
        static_cast<long long>(pages[pages.size() / 2]), static_cast<long long>(pages.back()),
        budgets[budgets.size() / 2], budgets.back(), sum, sum_cpu);
  }
  // Gathers the holds over 50 ms from all steps, so the ten worst can be ranked against each other
  // whatever step they belong to.
  std::vector<std::pair<std::string, Hold>> longest;
  for (const auto& [step, hs] : holds)
    for (const auto& h : hs)
      if (h.ms > 50) longest.emplace_back(step, h);
  std::sort(longest.begin(), longest.end(),
            [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
  if (longest.size() > 10) longest.resize(10);
  std::printf("the longest holds: step, ms, cpu ms, taken off the core, waits of its own, pages\n");
  for (const auto& [step, h] : longest)
    std::printf("  %-16s %8.1f %8.1f %6lld %6lld %6lld\n", step.c_str(), h.ms, h.cpu_ms,
                static_cast<long long>(h.preempted), static_cast<long long>(h.blocked),
                static_cast<long long>(h.pages));
  {
    auto g = db->lock().value();
    // Sums the blocks in an FTS5 index's data table, the stored size of the index without SQLite's
    // page overhead; -1 if the query fails. The name is pasted into the SQL because a table cannot
    // be a bound parameter.
    auto blocks = [&](const char* table) {
      return g
          ->query_scalar<std::int64_t>(std::string("SELECT COALESCE(SUM(length(block)), 0) "
                                                   "FROM ") +
                                       table)
          .value_or(-1);
    };
    const auto trigram_bytes = blocks("msg_fts_data");
    const auto word_bytes = blocks("msg_words_data");
    // Page count times page size is the size of the database file, free pages included: 100,000
    // pages of 4096 bytes would be 409.6 MB.
    const auto pages = g->query_scalar<std::int64_t>("PRAGMA page_count").value_or(-1);
    const auto page = g->query_scalar<std::int64_t>("PRAGMA page_size").value_or(-1);
    std::printf("index: %.1f MB of index blocks (trigrams %.1f, words %.1f); store file %.1f MB\n",
                static_cast<double>(trigram_bytes + word_bytes) / 1e6,
                static_cast<double>(trigram_bytes) / 1e6, static_cast<double>(word_bytes) / 1e6,
                static_cast<double>(pages) * static_cast<double>(page) / 1e6);
  }
  (void)root;
}

// One search in a fresh process: its peak resident memory and time.
int one_search(const fs::path& root, const std::string& kind, bool index) {
  ::setenv("APPDATA", root.c_str(), 1);
  auto db = setup_store(root / "data").value();
  std::string q = "invoice";
  if (kind == "long") {
    while (q.size() < 1'000'000) q += "invoice";
    // 142,858 repeats of the seven letters make 1,000,006 characters, cut here to exactly
    // 1,000,000.
    q.resize(1'000'000);
  }
  const auto t0 = SteadyClock::now();
  auto g = db->lock().value();
  SearchWork work;
  auto r = search_messages(g.conn(), q, std::nullopt, index, &work);
  const double ms = ms_since(t0);
  // ru_maxrss is the highest value of the process's life, in KiB on Linux. It never falls, which
  // is why each case needs a process of its own, and it includes opening the store.
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  // peak_memory() parses this line, so the order and number of the fields must match its fscanf.
  std::printf("%ld %.1f %ld %s %lld\n", ru.ru_maxrss, ms, r ? static_cast<long>(r->size()) : -1L,
              r ? "ok" : r.error().text.c_str(), static_cast<long long>(work.rows_tested));
  return 0;
}

// One query of the reused corpus, repeated, for a profiler: `--query Q`.
int repeat_query(const fs::path& root, const std::string& q) {
  ::setenv("APPDATA", root.c_str(), 1);
  auto db = setup_store(root / "data").value();
  SearchWork work;
  const Timing t = ours(*db, q, true, 200, &work);
  std::printf("%s: %s, %lld rows tested, median %.2f ms (CPU %.2f ms), %ld hits\n", q.c_str(),
              plan_name(work), static_cast<long long>(work.rows_tested), t.median, t.cpu, t.hits);
  return 0;
}

// Starts this same program four times, with the short and the long term on each search path, and
// reads back the line one_search() prints. self is argv[0], so it must still resolve from the
// current folder.
void peak_memory(const char* self, const fs::path& root) {
  std::printf("\none search in a fresh process (peak resident memory, time):\n");
  for (bool index : {true, false})
    for (const char* kind : {"short", "long"}) {
      const std::string cmd = std::string(self) + " --one-search '" + root.string() + "' " + kind +
                              " " + (index ? "1" : "0");
      FILE* p = ::popen(cmd.c_str(), "r");
      long kb = 0, hits = 0;
      long long rows = 0;
      double ms = 0;
      char status[256] = {};
      // A case prints its row only when all five fields were read.
      if (p && std::fscanf(p, "%ld %lf %ld %255s %lld", &kb, &ms, &hits, status, &rows) == 5)
        std::printf("  %-9s %-30s %7.1f MB %8.1f ms  %ld hits, %s, %lld rows tested\n",
                    index ? "full-text" : "pattern",
                    std::string(kind) == "long" ? "1,000,000-character term" : "\"invoice\"",
                    static_cast<double>(kb) / 1024.0, ms, hits, status, rows);
      if (p) ::pclose(p);
    }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = std::getenv("QD_BENCH_DIR") ? fs::path(std::getenv("QD_BENCH_DIR"))
                                                    : fs::temp_directory_path();
  const fs::path root = base / ("qd-search-bench-" + std::to_string(kSeed));
  // Handled before anything else, since generating, indexing or even opening the store here first
  // would raise the peak that the child process reports.
  if (argc >= 5 && std::string(argv[1]) == "--one-search")
    return one_search(argv[2], argv[3], std::string(argv[4]) == "1");
  // Opens the store as it stands, so an earlier run must have generated and indexed the corpus.
  if (argc >= 3 && std::string(argv[1]) == "--query") return repeat_query(root, argv[2]);
  int reps = 21;
  bool skip_backfill = false;
  bool backfill_only = false;
  bool merge_down_only = false;
  bool peer_backfill = false;
  TaskSettings settings;
  // Options combine in any order and unknown ones are ignored. One that takes a value consumes the
  // next argument, and as the last argument it has no effect.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
    if (std::string(argv[i]) == "--no-backfill") skip_backfill = true;
    if (std::string(argv[i]) == "--backfill-only") backfill_only = true;
    if (std::string(argv[i]) == "--merge-down-only") merge_down_only = true;
    if (std::string(argv[i]) == "--peer-backfill") peer_backfill = true;
    if (std::string(argv[i]) == "--hold-ms" && i + 1 < argc)
      settings.hold_ms = std::atoi(argv[++i]);
    if (std::string(argv[i]) == "--merge-pages" && i + 1 < argc)
      settings.merge_pages = std::atoi(argv[++i]);
  }

  auto t0 = SteadyClock::now();
  generate(root);
  std::printf("corpus: %d messages in %s (%.0f s to generate or reuse)\n", kMessages, root.c_str(),
              ms_since(t0) / 1000);
  t0 = SteadyClock::now();
  const double nm_secs = notmuch_index(root);
  std::printf("notmuch index: %s\n",
              nm_secs > 0 ? (std::to_string(static_cast<int>(nm_secs)) + " s").c_str() : "reused");

  ::setenv("APPDATA", root.c_str(), 1);
  auto db = setup_store(root / "data").value();
  bool index_done = false;
  {
    // The block frees the lock before backfill() and the searches need it.
    auto g = db->lock().value();
    // A failed query, a missing row and a null value all end as an empty optional, which differs
    // from "1", so each counts as an index not yet complete.
    index_done = g->query_scalar<std::optional<std::string>>(
                      "SELECT value FROM settings WHERE key='fts_ready'")
                     .value_or(std::nullopt) == std::optional<std::string>("1");
  }
  // This mode measures a complete index only; with an incomplete one the run ends without figures.
  if (merge_down_only) {
    if (index_done) backfill(root, db, settings, true);
    return 0;
  }
  // --no-backfill holds only when the index is complete, because the searches below compare the
  // full-text path and need it.
  if (!skip_backfill || !index_done) backfill(root, db, settings);
  if (peer_backfill) {
    // The peer's whole indexing run right after ours, from nothing, on the same maildir.
    const auto [wall, cpu] = notmuch_fresh_index(root);
    std::printf("notmuch new of the same maildir, fresh database: %.1f s, CPU %.1f s\n", wall, cpu);
  }
  if (backfill_only) return 0;

  // Binding to a member of the temporary keeps the whole Corpus alive as long as w. The fixed seed
  // makes these the same words, at the same ranks, as in the stored mails.
  const auto& w = Corpus().words;
  // Finds the first word from the given rank on that has at least five bytes and does or does not
  // hold a non-ASCII letter. A higher rank generally means a rarer word.
  auto pick = [&](std::size_t from, bool wide) {
    for (std::size_t i = from; i < w.size(); ++i) {
      // In UTF-8 every byte of a letter beyond ASCII has its top bit set.
      const bool is_wide = std::any_of(w[i].begin(), w[i].end(), [](char c) { return c & 0x80; });
      if (w[i].size() >= 5 && is_wide == wide) return w[i];
    }
    return std::string("none");
  };
  struct Q {
    const char* kind;
    std::string q;
  };
  // Ranks run from frequent to rare. The cut queries come from ASCII words, so substr cannot split
  // a letter, and dropping the first one gives text from inside a word. "zzqxvkw" cannot be built
  // from the vocabulary's syllables.
  const std::vector<Q> queries = {
      {"common word", "the"},
      {"common word", "invoice"},
      {"common word", pick(120, false)},
      {"middling word", pick(1000, false)},
      {"rare word", pick(3000, false)},
      {"rare word", pick(20000, false)},
      {"rare word", pick(45000, false)},
      {"two words", "payment " + pick(400, false)},
      {"two words", pick(150, false) + " " + pick(900, false)},
      {"two words, apart", pick(3000, false) + " " + pick(6000, false)},
      {"three words", "invoice payment " + pick(2000, false)},
      {"three words", "please " + pick(250, false) + " " + pick(700, false)},
      {"no match", "zzqxvkw"},
      {"3 characters", pick(200, false).substr(0, 3)},
      {"inside a word", pick(120, false).substr(1, 4)},
      {"non-ASCII word", pick(300, true)},
      {"non-ASCII word", pick(8000, true)},
  };

  std::printf(
      "\nnewest 100, medians and worst of %d runs (ms); ratio = ours / notmuch; CPU: the "
      "searching thread's median CPU time, ours and notmuch's, and their ratio\n",
      reps);
  std::printf("%-15s %-30s %-12s %7s %9s %9s %6s %9s %9s %6s %7s %8s %8s %7s\n", "class", "query",
              "plan", "tested", "ours", "worst", "hits", "notmuch", "worst", "hits", "ratio", "cpu",
              "nm cpu", "ratio");
  std::vector<double> ours_medians, nm_medians, ours_cpu, nm_cpu;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // Each query on both sides back to back: a shared machine's load moves within a run.
    const auto nm = notmuch_search(root, {queries[i].q}, reps);
    SearchWork plan{};
    const Timing t = ours(*db, queries[i].q, true, reps, &plan);
    // If notmuch gave no answer its figures stay 0, and the ratios print as 0.00 instead of
    // dividing by zero.
    const Timing n = nm.empty() ? Timing{} : nm.front();
    ours_medians.push_back(t.median);
    nm_medians.push_back(n.median);
    ours_cpu.push_back(t.cpu);
    nm_cpu.push_back(n.cpu);
    std::printf(
        "%-15s %-30s %-12s %7lld %9.2f %9.2f %6ld %9.2f %9.2f %6ld %7.2f %8.2f %8.2f %7.2f\n",
        queries[i].kind, queries[i].q.substr(0, 30).c_str(), plan_name(plan),
        static_cast<long long>(plan.rows_tested), t.median, t.worst, t.hits, n.median, n.worst,
        n.hits, n.median > 0 ? t.median / n.median : 0.0, t.cpu, n.cpu,
        n.cpu > 0 ? t.cpu / n.cpu : 0.0);
  }
  // Takes a copy, so the caller's order survives the sort. The 17 queries make element 8 the exact
  // middle.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The ratio is that of the two medians, not the median of the ratios in the table; the tiny
  // floor keeps the division defined when notmuch's CPU median is 0.
  std::printf(
      "median over the queries: ours %.2f ms, notmuch %.2f ms; CPU ours %.2f ms, notmuch "
      "%.2f ms (ratio %.2f)\n",
      median(ours_medians), median(nm_medians), median(ours_cpu), median(nm_cpu),
      median(ours_cpu) / std::max(median(nm_cpu), 1e-9));

  std::printf("\npattern path (before the backfill completes), same queries, 3 runs:\n");
  for (const auto& q : queries) {
    SearchWork plan{};
    // Passing false for the index makes the search take the path used while the index is
    // incomplete, although it is complete here, so the hit counts can be compared with the table
    // above.
    const Timing t = ours(*db, q.q, false, 3, &plan);
    std::printf("  %-15s %-30s %-10s %9.2f ms %6ld hits\n", q.kind, q.q.substr(0, 30).c_str(),
                plan_name(plan), t.median, t.hits);
  }
  peak_memory(argv[0], root);
  return 0;
}
