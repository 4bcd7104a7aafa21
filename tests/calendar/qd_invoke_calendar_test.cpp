// The calendar commands end to end through the qd-invoke tool: listing with its duplicate
// rules, deletions that later imports respect, and the Thunderbird import from made profiles
// (two of them, flags, rows still in the write-ahead log), leaving no copy behind; and what a
// hostile calendar file may do to the import (a FIFO, a link, a view, too many rows).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "calendar/thunderbird_import.hpp"
#include "store/setup_store.hpp"
#include "store/sqlite.hpp"
#include "support/invoke_tool.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const char* kCalEvents =
    "CREATE TABLE cal_events (cal_id TEXT, id TEXT, time_created INTEGER, last_modified INTEGER, "
    "title TEXT, priority INTEGER, privacy TEXT, ical_status TEXT, flags INTEGER, event_start "
    "INTEGER, event_end INTEGER, event_stamp INTEGER, event_start_tz TEXT, event_end_tz TEXT, "
    "recurrence_id INTEGER, recurrence_id_tz TEXT, alarm_last_ack INTEGER, offline_journal "
    "INTEGER)";

// Where Thunderbird keeps a series' rules: one iCalendar property a row.
const char* kCalRecurrence =
    "CREATE TABLE cal_recurrence (item_id TEXT, cal_id TEXT, icalString TEXT)";

// A profile's calendar-data/local.sqlite: `checkpointed` rows in the database file itself and
// `in_log` rows only in its write-ahead log, as Thunderbird leaves them while it runs.
void make_calendar(const fs::path& profile, const std::string& checkpointed,
                   const std::string& in_log) {
  const fs::path dir = profile / "calendar-data";
  fs::create_directories(dir);
  test::TempDir staging;
  const fs::path db = staging.path() / "local.sqlite";
  auto c = sql::Connection::open(db.string());
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->execute_batch("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;").ok());
  ASSERT_TRUE((*c)->execute_batch(std::string(kCalEvents) + ";" + checkpointed).ok());
  ASSERT_TRUE((*c)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);").ok());
  if (!in_log.empty()) {
    ASSERT_TRUE((*c)->execute_batch(in_log).ok());
  }
  // Copied while the connection is open, so the log is not folded in on close.
  fs::copy_file(db, dir / "local.sqlite");
  if (fs::exists(staging.path() / "local.sqlite-wal"))
    fs::copy_file(staging.path() / "local.sqlite-wal", dir / "local.sqlite-wal");
}

struct InvokeHome {
  InvokeHome()
      : appdata("APPDATA", (dir.path() / "appdata").c_str()),
        home("HOME", (dir.path() / "home").c_str()),
        tmp("TMPDIR", (dir.path() / "tmp").c_str()) {
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "tmp");
    auto db = setup_store();
    EXPECT_TRUE(db.ok());
  }
  std::map<int, json> run(const std::vector<json>& requests) {
    return test::invoke_tool(dir.path(), requests);
  }
  std::vector<std::string> log_lines() const {
    std::ifstream in(dir.path() / "appdata" / "com.quordesk.app" / "durideda-debug.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  bool temp_is_empty() const { return fs::is_empty(dir.path() / "tmp"); }

  test::TempDir dir;
  test::ScopedEnv appdata, home, tmp;
};

json cmd(int id, const char* name, json args = json::object()) {
  return {{"id", id}, {"cmd", name}, {"args", std::move(args)}};
}

std::vector<std::string> summaries(const json& answer) {
  std::vector<std::string> out;
  for (const auto& e : answer["ok"]) out.push_back(e["summary"]);
  return out;
}

TEST(QdInvokeCalendar, ListingDeletionAndReimport) {
  InvokeHome h;
  const std::string text =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:fair\r\nSUMMARY:Fair\r\n"
      "DTSTART:20240115T093000Z\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:call\r\nSUMMARY:Call\r\n"
      "DTSTART:20240116T093000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  {
    auto db = setup_store();
    ASSERT_TRUE(db.ok());
    auto g = (*db)->lock();
    // A Google copy of the imported "Fair", its summary in other letters.
    ASSERT_TRUE((*g)->execute_batch("INSERT INTO calendars (id, url, display_name) VALUES "
                                    "(50, 'primary', 'Work');"
                                    "INSERT INTO events (calendar_id, uid, summary, start_ts, "
                                    "end_ts) VALUES (50, 'g-fair', ' FAIR', 1705311000, "
                                    "1705314600);")
                    .ok());
  }
  auto a = h.run({cmd(1, "import_ics", {{"content", text}}),
                  cmd(2, "list_events", {{"fromTs", 1705300000}, {"toTs", 1705400000}}),
                  cmd(3, "import_ics", {{"content", 5}})});
  ASSERT_EQ(a[1]["ok"], 2) << a[1].dump();
  EXPECT_EQ(summaries(a[2]), (std::vector<std::string>{" FAIR", "Call"})) << a[2].dump();
  EXPECT_EQ(a[2]["ok"][0]["cal_url"], "primary");
  EXPECT_EQ(a[3]["err"],
            "invalid args `content` for command `import_ics`: invalid type: integer "
            "`5`, expected a string");

  // Deleting the imported Call dismisses it: the same text imported again leaves it out.
  const std::int64_t call_id = a[2]["ok"][1]["id"];
  a = h.run({cmd(1, "delete_local_event", {{"id", call_id}}),
             cmd(2, "import_ics", {{"content", text}}),
             cmd(3, "list_events", {{"fromTs", 1705300000}, {"toTs", 1705400000}}),
             cmd(4, "update_local_event", {{"id", 424242}, {"startTs", 1}, {"endTs", 2}}),
             cmd(5, "gcal_calendars")});
  EXPECT_EQ(a[1]["ok"], nullptr);
  EXPECT_EQ(a[2]["ok"], 1);
  EXPECT_EQ(summaries(a[3]), (std::vector<std::string>{" FAIR"}));
  EXPECT_EQ(a[4]["ok"], nullptr);
  EXPECT_EQ(a[5]["ok"], json::parse(R"([{"url":"primary","name":"Work","color":"",)"
                                    R"("account_id":null}])"));
}

// The usual export of a weekly series with one moved meeting: the answer the page shows in
// its toast is the number of events listed afterwards, the series at its first start.
TEST(QdInvokeCalendar, ASeriesWithAMovedMeetingImportsBoth) {
  InvokeHome h;
  const std::string text =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:weekly@example.test\r\nSUMMARY:Weekly sync\r\n"
      "DTSTART:20240115T093000Z\r\nRRULE:FREQ=WEEKLY;COUNT=6\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:weekly@example.test\r\nSUMMARY:Weekly sync, moved\r\n"
      "RECURRENCE-ID:20240122T093000Z\r\nDTSTART:20240123T140000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:fair\r\nSUMMARY:Fair\r\nDTSTART:20240116T093000Z\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  auto a = h.run({cmd(1, "import_ics", {{"content", text}}),
                  cmd(2, "list_events", {{"fromTs", 1705300000}, {"toTs", 1706100000}})});
  ASSERT_EQ(a[1]["ok"], 3) << a[1].dump();
  EXPECT_EQ(summaries(a[2]),
            (std::vector<std::string>{"Weekly sync", "Fair", "Weekly sync, moved"}))
      << a[2].dump();
}

TEST(QdInvokeCalendar, ThunderbirdNewestProfileFlagsAndLog) {
  InvokeHome h;
  const fs::path home = h.dir.path() / "home";
  // The Debian package's profile, modified earlier...
  const fs::path old_profile = home / ".thunderbird" / "abcd1234.default-release";
  make_calendar(old_profile,
                "INSERT INTO cal_events (id, title, flags, event_start) VALUES "
                "('old-1', 'Old', 0, 1600000000000000);",
                "");
  fs::last_write_time(old_profile / "calendar-data" / "local.sqlite",
                      fs::file_time_type::clock::now() - std::chrono::hours(48));
  // ... and the snap's, modified last: it wins.
  const fs::path new_profile =
      home / "snap" / "thunderbird" / "common" / ".thunderbird" / "x9y8.default";
  make_calendar(new_profile,
                "INSERT INTO cal_events (id, title, flags, event_start, event_end) VALUES "
                "('tb-1', 'Call', 0, 1700000000999999, NULL),"
                "('tb-2', 'Fair', 8, 1700100000000000, 1700186400000000),"
                "('tb-3', NULL, 12, 1700200000000000, 1700203600000000),"
                "('tb-4', 'Tentative', 4, 1700300000000000, 1700303600000000),"
                "(NULL, 'no id', 0, 1700400000000000, NULL),"
                "('tb-6', 'no flags', NULL, 1700500000000000, NULL),"
                "('tb-7', 'no start', 0, NULL, NULL),"
                "('tb-8', 'Dismissed', 0, 1700600000000000, NULL);"
                "INSERT INTO cal_events (id, title, flags, event_start, ical_status) VALUES "
                "('tb-10', 'Called off', 0, 1700800000000000, 'CANCELLED');",
                "INSERT INTO cal_events (id, title, flags, event_start) VALUES "
                "('tb-9', 'Only in the log', 0, 1700700000000000);");
  ASSERT_TRUE(fs::exists(new_profile / "calendar-data" / "local.sqlite-wal"));
  {
    auto db = setup_store();
    ASSERT_TRUE(db.ok());
    auto g = (*db)->lock();
    ASSERT_TRUE((*g)->execute("INSERT INTO dismissed_events (uid) VALUES ('tb-8')").ok());
  }

  auto a = h.run({cmd(1, "import_thunderbird_calendar"),
                  cmd(2, "list_events", {{"fromTs", 0}, {"toTs", 1800000000}})});
  ASSERT_EQ(a[1]["ok"], 5) << a[1].dump();
  json got = json::array();
  for (const auto& e : a[2]["ok"])
    got.push_back({e["uid"], e["summary"], e["start_ts"], e["end_ts"], e["all_day"], e["calendar"],
                   e["color"]});
  EXPECT_EQ(got, json::parse(R"([
    ["tb-1", "Call", 1700000000, 1700000000, false, "Thunderbird", "#8AA00F"],
    ["tb-2", "Fair", 1700100000, 1700186400, true, "Thunderbird", "#8AA00F"],
    ["tb-3", "", 1700200000, 1700203600, true, "Thunderbird", "#8AA00F"],
    ["tb-4", "Tentative", 1700300000, 1700303600, false, "Thunderbird", "#8AA00F"],
    ["tb-9", "Only in the log", 1700700000, 1700700000, false, "Thunderbird", "#8AA00F"]])"))
      << a[2].dump();
  const std::string source = (new_profile / "calendar-data" / "local.sqlite").string();
  const auto lines = h.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "import_thunderbird_calendar: imported 5 of 7 events from " + source),
            lines.end());
  EXPECT_TRUE(h.temp_is_empty());
  // The source is left as it was.
  EXPECT_TRUE(fs::exists(new_profile / "calendar-data" / "local.sqlite-wal"));
}

json spans(const json& answer) {
  json out = json::array();
  for (const auto& e : answer["ok"])
    out.push_back({e["uid"], e["summary"], e["start_ts"], e["end_ts"], e["all_day"]});
  return out;
}

// A weekly meeting at 09:00 in Berlin from October (Thunderbird's folded rule, one date left
// out), one meeting moved to the Tuesday afternoon and one cancelled in Thunderbird, each a
// row of the series' id with the slot it stands for; and a monthly all-day stocktake without
// its December. Each is drawn in December at its own time, on either side of the clock change.
TEST(QdInvokeCalendar, ThunderbirdSeriesDrawnAtEachOccurrence) {
  InvokeHome h;
  const fs::path profile = h.dir.path() / "home" / ".thunderbird" / "p1";
  make_calendar(
      profile,
      std::string(kCalRecurrence) +
          ";INSERT INTO cal_events (cal_id, id, title, flags, event_start, event_end, "
          "event_start_tz, ical_status, recurrence_id, recurrence_id_tz) VALUES "
          "('home', 'weekly', 'Weekly sync', 0, 1791183600000000, 1791187200000000, "
          "'Europe/Berlin', NULL, NULL, NULL),"
          "('home', 'weekly', 'Weekly sync, moved', 0, 1797339600000000, 1797343200000000, "
          "'Europe/Berlin', NULL, 1797235200000000, 'Europe/Berlin'),"
          "('home', 'weekly', 'Weekly sync', 0, 1797840000000000, 1797843600000000, "
          "'Europe/Berlin', 'CANCELLED', 1797840000000000, 'Europe/Berlin'),"
          "('home', 'stock', 'Stocktake', 8, 1790812800000000, 1790899200000000, 'floating', "
          "NULL, NULL, NULL);"
          "INSERT INTO cal_recurrence (item_id, cal_id, icalString) VALUES "
          "('weekly', 'home', 'RRULE:FREQ=WEEKLY;INTERVAL=1;\r\n BYDAY=MO\r\n'),"
          "('weekly', 'home', 'EXDATE;TZID=Europe/Berlin:20261207T090000\r\n'),"
          "('stock', 'home', 'RRULE:FREQ=MONTHLY\r\n'),"
          "('stock', 'home', 'EXDATE;VALUE=DATE:20261201\r\n');",
      "");
  const json december = {{"fromTs", 1795993200}, {"toTs", 1799622000}};  // Nov 30 to Jan 11
  const json first_week = {{"fromTs", 1790812800}, {"toTs", 1791417600}};
  auto a = h.run({cmd(1, "import_thunderbird_calendar"), cmd(2, "list_events", december),
                  cmd(3, "list_events", first_week)});
  ASSERT_EQ(a[1]["ok"], 3) << a[1].dump();
  EXPECT_EQ(spans(a[2]), json::parse(R"([
    ["weekly", "Weekly sync", 1796025600, 1796029200, false],
    ["weekly", "Weekly sync, moved", 1797339600, 1797343200, false],
    ["weekly", "Weekly sync", 1798444800, 1798448400, false],
    ["stock", "Stocktake", 1798761600, 1798848000, true],
    ["weekly", "Weekly sync", 1799049600, 1799053200, false]])"))
      << a[2].dump();
  // The series' own row keeps its title and first start.
  EXPECT_EQ(spans(a[3]), json::parse(R"([
    ["stock", "Stocktake", 1790812800, 1790899200, true],
    ["weekly", "Weekly sync", 1791183600, 1791187200, false]])"))
      << a[3].dump();

  // Once Thunderbird keeps the moved meeting apart no more, it is back in its slot.
  {
    auto c = sql::Connection::open((profile / "calendar-data" / "local.sqlite").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE((*c)->execute("DELETE FROM cal_events WHERE title='Weekly sync, moved'").ok());
  }
  a = h.run({cmd(1, "import_thunderbird_calendar"), cmd(2, "list_events", december)});
  ASSERT_EQ(a[1]["ok"], 2) << a[1].dump();
  EXPECT_EQ(spans(a[2]), json::parse(R"([
    ["weekly", "Weekly sync", 1796025600, 1796029200, false],
    ["weekly", "Weekly sync", 1797235200, 1797238800, false],
    ["weekly", "Weekly sync", 1798444800, 1798448400, false],
    ["stock", "Stocktake", 1798761600, 1798848000, true],
    ["weekly", "Weekly sync", 1799049600, 1799053200, false]])"))
      << a[2].dump();
  EXPECT_TRUE(h.temp_is_empty());
}

TEST(QdInvokeCalendar, ThunderbirdFailuresLeaveNoCopy) {
  InvokeHome h;
  auto a = h.run({cmd(1, "import_thunderbird_calendar")});
  EXPECT_EQ(a[1]["err"], "No Thunderbird calendar found (is Thunderbird installed on this PC?)");

  // The flatpak's profile, holding something that is not a calendar.
  const fs::path profile =
      h.dir.path() / "home" / ".var" / "app" / "org.mozilla.Thunderbird" / ".thunderbird" / "p1";
  fs::create_directories(profile / "calendar-data");
  std::ofstream(profile / "calendar-data" / "local.sqlite") << "not a database at all, really";
  a = h.run({cmd(1, "import_thunderbird_calendar")});
  EXPECT_EQ(a[1]["err"], "database error: file is not a database") << a[1].dump();
  EXPECT_TRUE(h.temp_is_empty());

  // A database without Thunderbird's table.
  fs::remove(profile / "calendar-data" / "local.sqlite");
  {
    auto c = sql::Connection::open((profile / "calendar-data" / "local.sqlite").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE((*c)->execute("CREATE TABLE other (x)").ok());
  }
  a = h.run({cmd(1, "import_thunderbird_calendar")});
  EXPECT_EQ(a[1]["err"], "Thunderbird's calendar file has no table of events") << a[1].dump();
  EXPECT_TRUE(h.temp_is_empty());

  // A source that cannot be read.
  fs::permissions(profile / "calendar-data" / "local.sqlite", fs::perms::none);
  if (::geteuid() != 0) {  // root reads it anyway
    a = h.run({cmd(1, "import_thunderbird_calendar")});
    EXPECT_EQ(a[1]["err"], "couldn't read Thunderbird's calendar: Permission denied");
    EXPECT_TRUE(h.temp_is_empty());
  }
}

// A profile whose local.sqlite is made by `sql` (a database of this test's own making).
fs::path profile_with(const fs::path& home, const std::string& sql) {
  const fs::path dir = home / ".thunderbird" / "p1" / "calendar-data";
  fs::create_directories(dir);
  auto c = sql::Connection::open((dir / "local.sqlite").string());
  EXPECT_TRUE(c.ok());
  if (c.ok()) {
    EXPECT_TRUE((*c)->execute_batch(sql).ok()) << sql;
  }
  return dir / "local.sqlite";
}

std::string tb_rows(int n) {
  std::string sql = "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                    std::to_string(n) +
                    ") INSERT INTO cal_events (id, title, event_start, event_end, flags) "
                    "SELECT 'tb-' || i, 'Event', 1700000000000000 + i, NULL, 0 FROM k;";
  return sql;
}

TEST(ThunderbirdImport, OnlyARegularFileAndARealTable) {
  InvokeHome h;
  const fs::path home = h.dir.path() / "home";
  const auto roots = thunderbird_profile_roots(home);
  struct Case {
    const char* what;
    std::string sql;  // the file's schema and rows
  };
  const Case cases[] = {
      // Read whole, this view never ends.
      {"a recursive view",
       "CREATE VIEW cal_events AS WITH RECURSIVE r(id, title, event_start, event_end, flags) "
       "AS (SELECT 'a', 't', 1, 1, 0 UNION ALL SELECT id, title, event_start + 1, event_end, "
       "flags FROM r) SELECT * FROM r"},
      {"a virtual table", "CREATE VIRTUAL TABLE cal_events USING fts5(id, title)"},
      {"a table of another name with a view over it",
       std::string(kCalEvents).replace(13, 10, "real_events") +
           "; CREATE VIEW cal_events AS SELECT * FROM real_events"},
  };
  for (const auto& c : cases) {
    const fs::path file = profile_with(home, c.sql);
    auto r = read_thunderbird_calendar(roots);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, "Thunderbird's calendar file has no table of events") << c.what;
    fs::remove_all(home / ".thunderbird");
  }

  // A FIFO in the file's place, or in its log's, is not waited on; a link is not followed.
  const fs::path real = profile_with(home, std::string(kCalEvents) + ";" + tb_rows(3));
  const fs::path elsewhere = h.dir.path() / "elsewhere.sqlite";
  fs::rename(real, elsewhere);
  ASSERT_EQ(::mkfifo(real.c_str(), 0600), 0);
  auto r = read_thunderbird_calendar(roots);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "couldn't read Thunderbird's calendar: not a regular file");
  fs::remove(real);
  fs::create_symlink(elsewhere, real);
  r = read_thunderbird_calendar(roots);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "couldn't read Thunderbird's calendar: Too many levels of symbolic links");
  fs::remove(real);
  fs::copy_file(elsewhere, real);
  fs::path wal = real;
  wal += "-wal";
  ASSERT_EQ(::mkfifo(wal.c_str(), 0600), 0);
  r = read_thunderbird_calendar(roots);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "couldn't read Thunderbird's calendar: not a regular file");
  fs::remove(wal);
  r = read_thunderbird_calendar(roots);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->rows.size(), 3u);
  EXPECT_TRUE(h.temp_is_empty());
}

TEST(ThunderbirdImport, RowCapTimeLimitAndFieldLimits) {
  InvokeHome h;
  const fs::path home = h.dir.path() / "home";
  const auto roots = thunderbird_profile_roots(home);
  profile_with(home,
               std::string(kCalEvents) + ";" + tb_rows(2000) +
                   "INSERT INTO cal_events (id, title, event_start, event_end, flags) "
                   "VALUES ('long', replace(hex(zeroblob(10000)), '00', 'x') || char(0) || 'y', "
                   "1800000000000000, 1700000000000000, 0), (char(0), 't', 1, 1, 0);");
  ThunderbirdLimits limits;
  limits.max_rows = 2001;
  auto r = read_thunderbird_calendar(roots, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Thunderbird's calendar holds more than 2001 events");

  limits.max_rows = 2002;
  limits.time = std::chrono::milliseconds(0);  // gone before the first row
  r = read_thunderbird_calendar(roots, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Thunderbird's calendar took longer than 0 s to read");

  r = read_thunderbird_calendar(roots, ThunderbirdLimits{2002, std::chrono::seconds(30)});
  ASSERT_TRUE(r) << r.error().text;
  // The row of a NUL id has no UID and is passed over; the long title is cut, its end mended.
  ASSERT_EQ(r->rows.size(), 2001u);
  const auto& long_row = r->rows.back();
  EXPECT_EQ(long_row.uid, "long");
  EXPECT_EQ(long_row.summary, std::string(4096, 'x'));
  EXPECT_EQ(long_row.end_ts, long_row.start_ts);
  EXPECT_TRUE(h.temp_is_empty());

  // Rules are rows too.
  fs::remove_all(home / ".thunderbird");
  profile_with(home, std::string(kCalEvents) + ";" + kCalRecurrence + ";" + tb_rows(1) +
                         "INSERT INTO cal_recurrence VALUES ('tb-1', NULL, 'RRULE:FREQ=DAILY'), "
                         "('tb-1', NULL, 'EXDATE:20231115T000000Z'), ('tb-1', NULL, "
                         "'RDATE:20231201T000000Z');");
  limits.max_rows = 2;
  limits.time = std::chrono::seconds(30);
  r = read_thunderbird_calendar(roots, limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Thunderbird's calendar holds more than 2 recurrence rules");
  EXPECT_TRUE(h.temp_is_empty());
}

// A file whose rules are not kept as iCalendar text (no table of them, or a version that
// kept them in columns of their own) imports its events as single ones, and an occurrence row
// still never takes its series' place.
TEST(ThunderbirdImport, FilesWithoutRuleTextsReadSeriesAtTheirFirstStart) {
  InvokeHome h;
  const fs::path home = h.dir.path() / "home";
  const auto roots = thunderbird_profile_roots(home);
  const std::string rows =
      "INSERT INTO cal_events (cal_id, id, title, flags, event_start, recurrence_id) VALUES "
      "('home', 'weekly', 'Weekly sync', 0, 1791183600000000, NULL), "
      "('home', 'weekly', 'Moved', 0, 1797339600000000, 1797235200000000);";
  const std::string cases[] = {
      "",
      "CREATE TABLE cal_recurrence (item_id TEXT, cal_id TEXT, recur_index INTEGER, "
      "recur_type TEXT, is_negative BOOLEAN, dates TEXT, count INTEGER, interval INTEGER);"
      "INSERT INTO cal_recurrence VALUES ('weekly', 'home', 1, 'WEEKLY', 0, NULL, NULL, 1);",
  };
  for (const auto& rules : cases) {
    profile_with(home, std::string(kCalEvents) + ";" + rules + rows);
    auto r = read_thunderbird_calendar(roots);
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->rows.size(), 2u) << rules;
    EXPECT_EQ(r->rows[0].uid, "weekly");
    EXPECT_FALSE(r->rows[0].recurs);
    EXPECT_TRUE(r->rows[0].series_times.empty());
    EXPECT_EQ(r->rows[0].start_ts, 1791183600);
    EXPECT_EQ(r->rows[1].uid, "weekly;RECURRENCE-ID=20261214T080000Z");
    EXPECT_EQ(r->rows[1].series_uid, "weekly");
    EXPECT_EQ(r->rows[1].recurrence_ts, 1797235200);
    fs::remove_all(home / ".thunderbird");
  }
  EXPECT_TRUE(h.temp_is_empty());
}

// What a small or sparse file may not cost: a column that computes a huge value, a stored
// value past the value limit, more text than the rows may keep, a file too large to be a
// calendar (refused before it is copied).
TEST(ThunderbirdImport, ComputedColumnsLargeValuesAndLargeFiles) {
  InvokeHome h;
  const fs::path home = h.dir.path() / "home";
  const auto roots = thunderbird_profile_roots(home);
  std::string computed = kCalEvents;
  computed.replace(computed.find("title TEXT"), 10,
                   "title TEXT GENERATED ALWAYS AS (printf('%.*c', 900000000, 'x')) VIRTUAL");
  struct Case {
    const char* what;
    std::string sql;
    std::string error;
  };
  const Case cases[] = {
      {"a computed title",
       computed + "; INSERT INTO cal_events (id, event_start, flags) VALUES ('tb-1', 1, 0);",
       "Thunderbird's calendar file computes columns of its table of events"},
      {"a stored title past the value limit",
       std::string(kCalEvents) + ";" + tb_rows(1) +
           "UPDATE cal_events SET title = printf('%.*c', 2000000, 'x');",
       "Thunderbird's calendar holds a value larger than 1 MB"},
      {"titles past the text budget",
       std::string(kCalEvents) + ";" + tb_rows(300) +
           "UPDATE cal_events SET title = printf('%.*c', 4000, 'x');",
       "Thunderbird's calendar holds more than 1 MB of text"},
      // The rules' table gets the same checks.
      {"a recursive view of rules",
       std::string(kCalEvents) + ";" + tb_rows(1) +
           "CREATE VIEW cal_recurrence AS WITH RECURSIVE r(item_id, cal_id, icalString) AS "
           "(SELECT 'tb-1', NULL, 'RRULE:FREQ=DAILY' UNION ALL SELECT * FROM r) SELECT * FROM r;",
       "Thunderbird's calendar file keeps its recurrence rules in something other than a table"},
      {"a computed rule",
       std::string(kCalEvents) + ";" + tb_rows(1) +
           "CREATE TABLE cal_recurrence (item_id TEXT, cal_id TEXT, icalString TEXT GENERATED "
           "ALWAYS AS (printf('%.*c', 900000000, 'x')) VIRTUAL);",
       "Thunderbird's calendar file computes columns of its table of recurrence rules"},
      {"a stored rule past the value limit",
       std::string(kCalEvents) + ";" + kCalRecurrence + ";" + tb_rows(1) +
           "INSERT INTO cal_recurrence VALUES ('tb-1', NULL, printf('%.*c', 2000000, 'x'));",
       "Thunderbird's calendar holds a value larger than 1 MB"},
      {"rules past the text budget",
       std::string(kCalEvents) + ";" + kCalRecurrence + ";" + tb_rows(1) +
           "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 300) "
           "INSERT INTO cal_recurrence SELECT 'tb-1', NULL, 'RDATE:' || printf('%.*c', 4000, "
           "'1') FROM k;",
       "Thunderbird's calendar holds more than 1 MB of text"},
  };
  ThunderbirdLimits limits;
  limits.max_text_bytes = 1u << 20;
  for (const auto& c : cases) {
    profile_with(home, c.sql);
    auto r = read_thunderbird_calendar(roots, limits);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    EXPECT_TRUE(h.temp_is_empty()) << c.what;
    fs::remove_all(home / ".thunderbird");
  }

  // A file, or its log, one byte past the size limit: holes cost nothing to make here, and
  // would cost their whole length to copy.
  const ThunderbirdLimits defaults;
  const fs::path file = profile_with(home, std::string(kCalEvents) + ";" + tb_rows(3));
  fs::path wal = file;
  wal += "-wal";
  for (const fs::path& large : {wal, file}) {
    std::ofstream(large, std::ios::app).flush();
    fs::resize_file(large, defaults.max_file_bytes + 1);
    auto r = read_thunderbird_calendar(roots);
    ASSERT_FALSE(r) << large;
    EXPECT_EQ(r.error().text,
              "Thunderbird's calendar file is larger than 512 MB, too large to be a calendar");
    EXPECT_TRUE(h.temp_is_empty());
  }
}

}  // namespace
}  // namespace qd
