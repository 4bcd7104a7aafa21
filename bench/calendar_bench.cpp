// The local calendar: list_events over a store of 20,000 events (the statement, the duplicate
// rules and the JSON the page receives) and over a month of 5,000 with 200 series, import_ics of
// 5,000 events, and the iCalendar reader on a generated 10 MB file beside Debian's
// python3-icalendar reading the same file (tests/calendar/icalendar_events.py --bench, run once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>

#include "calendar/ics_events.hpp"
#include "calendar/ics_import.hpp"
#include "calendar/local_events.hpp"
#include "store/setup_store.hpp"

namespace {

using namespace qd;
namespace fs = std::filesystem;

// ListedStore adds a copy of every tenth event on top of these, so its events table ends up with
// 22,000 rows.
constexpr int kListed = 20'000;
constexpr int kImported = 5'000;
// A lower bound of 10,485,760 bytes: calendar_text stops only after a whole event, so the text
// ends slightly above it.
constexpr std::size_t kReaderBytes = 10u << 20;
constexpr std::int64_t kFrom = 1735689600;  // 2025-01-01

// mkdtemp overwrites the trailing X characters in place, which is why the template is a mutable
// string. The returned pointer points into that string, and it becomes a path before the string
// goes out of scope. Each caller removes its folder itself.
fs::path bench_dir() {
  const char* base = std::getenv("QD_BENCH_DIR");
  std::string tmpl =
      ((base ? fs::path(base) : fs::temp_directory_path()) / "qd-cal-bench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

const char* kTopics[] = {"Price list", "Samples",   "Delivery times", "Showroom visit",
                         "Trade fair", "Quarterly", "Tiles order",    "Contract review"};

// One realistic event: zone, folded description, organizer, attendees and an alarm.
std::string vevent(int i, std::mt19937& rng) {
  // Stopping at day 28 keeps the date valid in every month, February included.
  const int day = 1 + static_cast<int>(rng() % 28), month = 1 + static_cast<int>(rng() % 12);
  const int hour = 7 + static_cast<int>(rng() % 10);
  char start[32], end[32];
  // Starts fall on a quarter hour from 07:00 to 16:45.
  std::snprintf(start, sizeof start, "2025%02d%02dT%02d%02d00", month, day, hour,
                static_cast<int>(rng() % 4) * 15);
  // The end is the next full hour, so an event lasts 15 to 60 minutes and never has zero length: a
  // start at 09:45 ends at 10:00, one at 09:00 also at 10:00.
  std::snprintf(end, sizeof end, "2025%02d%02dT%02d%02d00", month, day, hour + 1, 0);
  const std::string topic = kTopics[rng() % std::size(kTopics)];
  std::ostringstream o;
  o << "BEGIN:VEVENT\r\nUID:" << i << "-" << rng() << "@bench.quordesk.test\r\n"
    << "DTSTAMP:20250101T080000Z\r\nSEQUENCE:" << rng() % 3 << "\r\n"
    << "DTSTART;TZID=Europe/Paris:" << start << "\r\nDTEND;TZID=Europe/Paris:" << end << "\r\n"
    << "SUMMARY:" << topic << " " << i << "\\, agenda and samples\r\n"
    << "LOCATION:Showroom Hall " << rng() % 9 << "\\, Stand B\r\n"
    << "DESCRIPTION:Dear all\\,\\n\\nwe meet to go through the " << topic
    << " and the open points of\r\n  the last call: prices for 2025\\, delivery times to the "
       "coast and the sample\r\n  boxes. Please bring the figures.\\n\\nAnna\r\n"
    << "ORGANIZER;CN=\"Berger, Anna\":mailto:anna.berger@tiles.example\r\n"
    << "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=Me:"
       "mailto:me@example.com\r\n"
    << "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\n"
    << "END:VALARM\r\nEND:VEVENT\r\n";
  return o.str();
}

// Works in two modes. With max_events above zero it writes exactly that many events; with
// max_events zero it adds whole events until the text holds min_bytes. The fixed seed makes the
// text the same on every run, and both modes begin with the same events.
std::string calendar_text(std::size_t min_bytes, int max_events) {
  std::mt19937 rng(11);
  // The zone block must carry the same TZID that vevent and SeriesStore put on their times, as
  // those local times have no offset of their own.
  std::string s =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//QuorDesk bench//EN\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Europe/Paris\r\nBEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\n"
      "TZOFFSETTO:+0200\r\nDTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
      "END:DAYLIGHT\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
      "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
      "END:VTIMEZONE\r\n";
  for (int i = 0; s.size() < min_bytes || i < max_events; ++i) {
    // Caps the count when min_bytes is not yet reached; without it the size half of the loop
    // condition would keep adding events past max_events.
    if (max_events > 0 && i >= max_events) break;
    s += vevent(i, rng);
  }
  // SeriesStore cuts exactly this closing line off again by its length, so the two must stay the
  // same.
  return s + "END:VCALENDAR\r\n";
}

// The folder is made by the member initializer, before the constructor body points APPDATA at it
// and opens the store there. Derived stores fill the tables in their own constructors, when db is
// already set.
struct CalendarStore {
  fs::path dir = bench_dir();
  std::shared_ptr<Db> db;
  CalendarStore() {
    ::setenv("APPDATA", dir.c_str(), 1);
    db = setup_store(dir / "data").value();
  }
  ~CalendarStore() {
    // The error_code overload reports a failed removal instead of throwing, which a destructor
    // must not do.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// 20,000 events over a year in four calendars (Google, two local, one CalDAV), and 2,000
// local copies of Google events (same summary and start) that the listing drops.
struct ListedStore : CalendarStore {
  ListedStore() {
    auto g = db->lock().value();
    auto& c = g.conn();
    (void)c.execute_batch(
        "INSERT INTO calendars (id, url, display_name, color) VALUES (1, 'primary', 'Work', "
        "'#111'), (2, 'durideda://imported', 'Imported', '#8AA00F'), (3, "
        "'durideda://thunderbird/home', 'Thunderbird', '#8AA00F'), (4, 'durideda://caldav/1/a', "
        "'Home', '#333')");
    // One transaction around all the inserts spares a commit per row, which would make the set-up
    // far slower.
    auto tx = sql::Transaction::begin(c).value();
    std::mt19937 rng(5);
    for (int i = 0; i < kListed; ++i) {
      // Starts stay inside the 365 days of 2025, but an event that begins in the last hour ends in
      // 2026.
      const std::int64_t start = kFrom + static_cast<std::int64_t>(rng() % (365 * 86400));
      // Numbers repeat after 3,000 events, so i = 5, 3005 and 6005 share the number 5 while their
      // topics and starts are drawn separately.
      const std::string summary =
          std::string(kTopics[rng() % std::size(kTopics)]) + " " + std::to_string(i % 3000);
      // Each calendar gets 5,000 of the main events: i = 0 goes to calendar 1, i = 3 to calendar
      // 4, i = 4 to calendar 1 again.
      const int cal = 1 + static_cast<int>(i % 4);
      (void)c.execute(
          "INSERT INTO events (calendar_id, uid, summary, start_ts, end_ts, location, "
          "description) VALUES (?1, ?2, ?3, ?4, ?4 + 3600, 'Showroom', 'Agenda')",
          {cal, "ev-" + std::to_string(i), summary, start});
      // The copy goes to calendar 2 with the same start and a summary that differs by one leading
      // space. Its source is in calendar 1 for i = 0, 20, 40 and in calendar 3 for i = 10, 30, 50.
      if (i % 10 == 0)
        (void)c.execute(
            "INSERT INTO events (calendar_id, uid, summary, start_ts, end_ts) "
            "VALUES (2, ?1, ?2, ?3, ?3 + 3600)",
            {"copy-" + std::to_string(i), " " + summary, start});
    }
    (void)tx.commit();
  }
};

// The statement and the duplicate rules.
void BM_ListEvents(benchmark::State& state) {
  // Built outside the timed loop. The library may call this function several times while it
  // settles on an iteration count, and each call then generates the store anew.
  ListedStore s;
  std::size_t listed = 0;
  for (auto _ : state) {
    auto g = s.db->lock().value();
    // A window of 366 days also covers the events that run past midnight at the end of the year.
    auto list = list_events(g.conn(), kFrom, kFrom + 366 * 86400).value();
    listed = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["events_listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListEvents)->Unit(benchmark::kMillisecond);

// The same and the answer's JSON text, as the page receives it.
void BM_ListEventsAnswer(benchmark::State& state) {
  ListedStore s;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto g = s.db->lock().value();
    auto list = list_events(g.conn(), kFrom, kFrom + 366 * 86400).value();
    // The rows are already in the list, so the store is released first and the JSON is written
    // without holding its lock.
    g.unlock();
    const std::string json = rec::write_record_list(list).dump();
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListEventsAnswer)->Unit(benchmark::kMillisecond);

// A calendar of 5,000 events imported as the reader stores them: 4,800 single events over
// 2025 and 200 series in Paris time begun in 2024 (weekly on two days, every third day,
// monthly on the second Tuesday, yearly; some ended by COUNT or UNTIL), each with an EXDATE
// and a moved occurrence.
struct SeriesStore : CalendarStore {
  static constexpr int kEvents = 5'000;
  static constexpr int kSeries = 200;
  SeriesStore() {
    std::mt19937 rng(7);
    std::string text = calendar_text(0, kEvents - kSeries);
    // Takes the closing line off so that the series can be appended inside the same calendar; it
    // is put back after the loop.
    text.resize(text.size() - std::string_view("END:VCALENDAR\r\n").size());
    const char* rules[] = {"FREQ=WEEKLY;BYDAY=MO,TH", "FREQ=DAILY;INTERVAL=3",
                           "FREQ=MONTHLY;BYDAY=2TU",  "FREQ=YEARLY",
                           "FREQ=WEEKLY;COUNT=60",    "FREQ=WEEKLY;UNTIL=20251231T000000Z"};
    // The rules are dealt out in turn, so of 200 series the first two rules get 34 each and the
    // other four 33.
    for (int i = 0; i < kSeries; ++i) {
      const int month = 1 + static_cast<int>(rng() % 12), day = 1 + static_cast<int>(rng() % 28);
      const int hour = 8 + static_cast<int>(rng() % 9);
      char start[32], end[32], exdate[32], moved[32];
      // With month 3, day 12 and hour 9 the series starts on 2024-03-12 at 09:00, the EXDATE is
      // 2025-03-12 at 09:00 and the moved occurrence begins that day at 09:30. For the yearly rule
      // the EXDATE is exactly the second occurrence.
      std::snprintf(start, sizeof start, "2024%02d%02dT%02d0000", month, day, hour);
      std::snprintf(end, sizeof end, "2024%02d%02dT%02d0000", month, day, hour + 1);
      std::snprintf(exdate, sizeof exdate, "2025%02d%02dT%02d0000", month, day, hour);
      std::snprintf(moved, sizeof moved, "2025%02d%02dT%02d3000", month, day, hour);
      const std::string uid = "series-" + std::to_string(i) + "@bench.quordesk.test";
      // Two VEVENT blocks share one UID: the series, then an override whose RECURRENCE-ID names
      // the first occurrence in 2024 and moves it into 2025. The overrides come on top of the
      // 5,000 events, so the text holds 5,200 blocks.
      text += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:Series " + std::to_string(i) +
              "\r\nDTSTART;TZID=Europe/Paris:" + start + "\r\nDTEND;TZID=Europe/Paris:" + end +
              "\r\nRRULE:" + rules[i % std::size(rules)] +
              "\r\nEXDATE;TZID=Europe/Paris:" + exdate +
              "\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:" + uid +
              "\r\nRECURRENCE-ID;TZID=Europe/Paris:" + start + "\r\nSUMMARY:Moved " +
              std::to_string(i) + "\r\nDTSTART;TZID=Europe/Paris:" + moved + "\r\nEND:VEVENT\r\n";
    }
    text += "END:VCALENDAR\r\n";
    IcsZones zones;
    const auto events = parse_ics_events(text, zones);
    auto g = db->lock().value();
    (void)import_ics_events(g.conn(), events).value();
  }
};

// One month of that calendar, each series' occurrences stepped in it.
void BM_ListEventsMonthWithSeries(benchmark::State& state) {
  SeriesStore s;
  const std::int64_t march = 1740787200;  // 2025-03-01
  std::size_t listed = 0, recurring = 0;
  for (auto _ : state) {
    auto g = s.db->lock().value();
    // The window is 31 UTC days and includes 30 March, when Paris changes its clocks, so series
    // are stepped across an offset change.
    auto list = list_events(g.conn(), march, march + 31 * 86400).value();
    listed = list.size();
    recurring = static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [](const EventDto& e) { return e.recurring; }));
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["events_listed"] = static_cast<double>(listed);
  state.counters["occurrences"] = static_cast<double>(recurring);
}
BENCHMARK(BM_ListEventsMonthWithSeries)->Unit(benchmark::kMillisecond);

// The command's work from text to stored rows; the rows are removed between rounds.
void BM_ImportIcs(benchmark::State& state) {
  CalendarStore s;
  const std::string text = calendar_text(0, kImported);
  std::int64_t written = 0;
  for (auto _ : state) {
    // A new zones object each round keeps anything learnt from one parse out of the next.
    IcsZones zones;
    const auto events = parse_ics_events(text, zones);
    auto g = s.db->lock().value();
    written = import_ics_events(g.conn(), events).value();
    // Given back here because the clean-up below locks the same store again while g is still in
    // scope.
    g.unlock();
    state.PauseTiming();
    // Emptying the table makes each round insert into the same state instead of meeting the UIDs
    // of the round before. Lock, delete and unlock all happen while the clock is stopped.
    auto clear = s.db->lock().value();
    (void)clear.conn().execute("DELETE FROM events");
    clear.unlock();
    state.ResumeTiming();
  }
  state.counters["events"] = static_cast<double>(written);
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ImportIcs)->Unit(benchmark::kMillisecond);

// Generated on the first call and kept, so both reader benchmarks get the same bytes. Both call it
// before their loops, which keeps the generation out of the timings.
const std::string& reader_text() {
  static const std::string text = calendar_text(kReaderBytes, 0);
  return text;
}

void BM_IcsReader10MB(benchmark::State& state) {
  const std::string& text = reader_text();
  std::size_t events = 0;
  for (auto _ : state) {
    IcsZones zones;
    events = parse_ics_events(text, zones).size();
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_IcsReader10MB)->Unit(benchmark::kMillisecond);

// The same file through python3-icalendar once: parse, then the fields ours reads.
void BM_PythonIcalendar10MB(benchmark::State& state) {
  const fs::path dir = bench_dir();
  const fs::path file = dir / "bench.ics";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // script opens it.
  std::ofstream(file, std::ios::binary) << reader_text();
  const std::string cmd = "/usr/bin/python3 '" + std::string(QD_BENCH_SOURCE_DIR) +
                          "/tests/calendar/icalendar_events.py' --bench '" + file.string() + "'";
  for (auto _ : state) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[512];
    // If popen fails, p is null and the loop ends at once; the output stays empty and the check
    // below reports the failure.
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p) ::pclose(p);
    // With exceptions turned off, bad or empty output gives a discarded value, which is not an
    // object.
    const auto j = nlohmann::json::parse(out, nullptr, false);
    if (!j.is_object()) {
      state.SkipWithError("python3-icalendar did not run");
      // Leaves before j is indexed, yet still reaches the removal of the folder below.
      break;
    }
    // The reported time is the one the script measured itself, not the time this loop spent on
    // starting the process and reading its output.
    state.SetIterationTime(j["seconds"].get<double>());
    state.counters["events"] = j["events"].get<double>();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_PythonIcalendar10MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
