#include "calendar/thunderbird_import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "calendar/calendar_limits.hpp"
#include "calendar/calendar_store.hpp"
#include "calendar/ics_line.hpp"
#include "lib/debug_log.hpp"
#include "lib/paths.hpp"
#include "platform/private_temp_dir.hpp"

namespace qd {

namespace {

constexpr const char* kNotFound =
    "No Thunderbird calendar found (is Thunderbird installed on this PC?)";
constexpr const char* kNoEventsTable = "Thunderbird's calendar file has no table of events";
constexpr const char* kComputedColumns =
    "Thunderbird's calendar file computes columns of its table of events";

std::string megabytes(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

// Modification time in nanoseconds; 0 (1970) when it cannot be read.
std::int64_t modified_ns(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The file holds microseconds; the flag bit 8 marks an all-day event.
Result<ThunderbirdRow> row_of(const sql::Row& r) {
  ThunderbirdRow out;
  QD_TRY_ASSIGN(const auto uid, r.get<std::string>(0));
  QD_TRY_ASSIGN(auto title, r.get<std::optional<std::string>>(1));
  QD_TRY_ASSIGN(const auto start, r.get<std::int64_t>(2));
  QD_TRY_ASSIGN(const auto end, r.get<std::optional<std::int64_t>>(3));
  QD_TRY_ASSIGN(const auto flags, r.get<std::int64_t>(4));
  QD_TRY_ASSIGN(const auto status, r.get<std::optional<std::string>>(5));
  out.uid = calendar_uid(uid);
  if (out.uid.empty()) return AppError::other("an event without a UID");
  out.summary = calendar_line_text(title.value_or(""), kMaxEventSummaryBytes);
  out.start_ts = start / 1'000'000;
  out.end_ts = mended_end(out.start_ts, end ? *end / 1'000'000 : out.start_ts);
  out.all_day = (flags & 8) != 0;
  out.cancelled = status && ascii_iequals(*status, "CANCELLED");
  return out;
}

// Ends a statement once the time is up: SQLite calls it every kProgressSteps steps.
constexpr int kProgressSteps = 1000;
int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() >=
                 *static_cast<const std::chrono::steady_clock::time_point*>(deadline)
             ? 1
             : 0;
}

// The file names the table; a view or a virtual table of the same name would run the file's
// own query (a recursive view reads for ever).
Result<void> check_events_table(sql::Connection& c) {
  auto kind = c.query_scalar<std::string>(
      "SELECT type FROM pragma_table_list WHERE schema='main' AND name='cal_events'");
  if (!kind && kind.error().text == sql::kNoRows) return AppError::other(kNoEventsTable);
  if (!kind) return std::move(kind).error();
  if (*kind != "table") return AppError::other(kNoEventsTable);
  // A generated column runs the file's own expression for every row read.
  QD_TRY_ASSIGN(const auto computed,
                c.query_scalar<std::int64_t>("SELECT count(*) FROM "
                                             "pragma_table_xinfo('cal_events','main') "
                                             "WHERE hidden IN (2,3)"));
  if (computed > 0) return AppError::other(kComputedColumns);
  return {};
}

// Reads the copy through a connection of its own, read-only and trusting nothing in its
// schema, within the limits; rows that do not read are skipped.
Result<std::vector<ThunderbirdRow>> read_rows(const std::filesystem::path& copy,
                                              const ThunderbirdLimits& limits) {
  auto conn = sql::Connection::open(copy.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return AppError::other("open Thunderbird calendar: " + conn.error().text);
  sql::Connection& c = **conn;
  // No value is built larger than this, whatever the file's defaults say.
  sqlite3_limit(c.raw(), SQLITE_LIMIT_LENGTH, limits.max_value_bytes);
  if (auto p = c.set_pragma("trusted_schema", "OFF"); !p)
    return AppError::other("open Thunderbird calendar: " + p.error().text);
  auto deadline = std::chrono::steady_clock::now() + limits.time;
  // Cleared before the connection closes: the handler points into this frame.
  sqlite3_progress_handler(c.raw(), kProgressSteps, &past_deadline, &deadline);
  struct ClearHandler {
    sqlite3* db;
    ~ClearHandler() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } clear{c.raw()};
  const auto too_slow = [&]() -> AppError {
    return AppError::other(
        "Thunderbird's calendar took longer than " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.time).count()) +
        " s to read");
  };

  // The error of a failed step, named when it is one of the limits.
  const auto failure = [&](AppError e) -> AppError {
    if (std::chrono::steady_clock::now() >= deadline) return too_slow();
    if (sqlite3_errcode(c.raw()) == SQLITE_TOOBIG)
      return AppError::other("Thunderbird's calendar holds a value larger than " +
                             megabytes(static_cast<std::uint64_t>(limits.max_value_bytes)));
    return e;
  };

  if (auto table = check_events_table(c); !table) return failure(std::move(table).error());
  // Files of old versions have no status column.
  auto has_status = c.query_scalar<std::int64_t>(
      "SELECT count(*) FROM pragma_table_xinfo('cal_events','main') WHERE name='ical_status'");
  if (!has_status) return failure(std::move(has_status).error());
  auto st = c.prepare(*has_status > 0 ? "SELECT id, title, event_start, event_end, flags, "
                                        "ical_status FROM main.cal_events WHERE event_start IS "
                                        "NOT NULL"
                                      : "SELECT id, title, event_start, event_end, flags, NULL "
                                        "FROM main.cal_events WHERE event_start IS NOT NULL");
  if (!st) return failure(std::move(st).error());
  std::vector<ThunderbirdRow> rows;
  std::size_t text_bytes = 0;
  for (std::size_t seen = 0;; ++seen) {
    auto more = st->step();
    if (!more) return failure(std::move(more).error());
    if (!*more) break;
    if (seen == limits.max_rows)
      return AppError::other("Thunderbird's calendar holds more than " +
                             std::to_string(limits.max_rows) + " events");
    auto row = row_of(st->row());
    if (!row) continue;
    text_bytes += row->uid.size() + row->summary.size();
    if (text_bytes > limits.max_text_bytes)
      return AppError::other("Thunderbird's calendar holds more than " +
                             megabytes(limits.max_text_bytes) + " of text");
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

Result<std::int64_t> import_thunderbird_events(sql::Connection& c,
                                               const ThunderbirdCalendar& calendar) {
  // One transaction for speed; committed on a failure too, so what was written stays.
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(const std::int64_t calendar_id,
                ensure_import_calendar(c, kThunderbirdCalendarUrl, "Thunderbird"));
  std::int64_t written = 0;
  for (const auto& r : calendar.rows) {
    if (is_dismissed(c, r.uid)) continue;
    if (r.cancelled) {
      auto gone = remove_event(c, calendar_id, r.uid);
      if (!gone) {
        (void)tx.commit();
        return std::move(gone).error();
      }
      continue;
    }
    auto up = c.execute(
        "INSERT INTO events (calendar_id, uid, summary, start_ts, end_ts, location, all_day) "
        "VALUES (?1,?2,?3,?4,?5,NULL,?6) ON CONFLICT(calendar_id, uid) DO UPDATE SET "
        "summary=excluded.summary, start_ts=excluded.start_ts, end_ts=excluded.end_ts, "
        "all_day=excluded.all_day",
        {calendar_id, r.uid, r.summary, r.start_ts, r.end_ts, r.all_day});
    if (!up) {
      (void)tx.commit();
      return std::move(up).error();
    }
    ++written;
  }
  QD_TRY(tx.commit());
  debug_log("import_thunderbird_calendar: imported " + std::to_string(written) + " of " +
            std::to_string(calendar.rows.size()) + " events from " + calendar.source.string());
  return written;
}

std::vector<std::filesystem::path> thunderbird_profile_roots(const std::filesystem::path& home) {
  return {home / ".thunderbird", home / "snap" / "thunderbird" / "common" / ".thunderbird",
          home / ".var" / "app" / "org.mozilla.Thunderbird" / ".thunderbird"};
}

std::optional<std::filesystem::path> find_thunderbird_calendar(
    const std::vector<std::filesystem::path>& roots) {
  std::optional<std::filesystem::path> best;
  std::int64_t best_time = 0;
  for (const auto& root : roots) {
    std::error_code ec;
    std::vector<std::filesystem::path> profiles;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      profiles.push_back(it->path());
    std::sort(profiles.begin(), profiles.end());
    for (const auto& profile : profiles) {
      const auto candidate = profile / "calendar-data" / "local.sqlite";
      if (!std::filesystem::exists(candidate, ec)) continue;
      const std::int64_t t = modified_ns(candidate);
      if (!best || t > best_time) {
        best = candidate;
        best_time = t;
      }
    }
  }
  return best;
}

Result<ThunderbirdCalendar> read_thunderbird_calendar() {
  const auto home = home_dir();
  if (!home) return AppError::other(kNotFound);
  return read_thunderbird_calendar(thunderbird_profile_roots(*home));
}

Result<ThunderbirdCalendar> read_thunderbird_calendar(
    const std::vector<std::filesystem::path>& roots, ThunderbirdLimits limits) {
  const auto source = find_thunderbird_calendar(roots);
  if (!source) return AppError::other(kNotFound);
  // Thunderbird may be running: read a copy, with the log of writes not yet folded in.
  auto dir = PrivateTempDir::create("quordesk-tb-");
  if (!dir) return AppError::other("couldn't read Thunderbird's calendar: " + dir.error().text);
  const auto copy_error = [&](const AppError& e) {
    if (e.text == kFileTooLargeText)
      return AppError::other("Thunderbird's calendar file is larger than " +
                             megabytes(limits.max_file_bytes) + ", too large to be a calendar");
    return AppError::other("couldn't read Thunderbird's calendar: " + e.text);
  };
  auto copy = dir->copy_in(*source, "local.sqlite", limits.max_file_bytes);
  if (!copy) return copy_error(copy.error());
  std::filesystem::path wal = *source;
  wal += "-wal";
  std::error_code ec;
  if (std::filesystem::exists(wal, ec)) {
    auto wal_copy = dir->copy_in(wal, "local.sqlite-wal", limits.max_file_bytes);
    if (!wal_copy) return copy_error(wal_copy.error());
  }
  ThunderbirdCalendar out;
  out.source = *source;
  QD_TRY_ASSIGN(out.rows, read_rows(*copy, limits));
  return out;
}

}  // namespace qd
