#include "calendar/thunderbird_import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "calendar/calendar_store.hpp"
#include "lib/debug_log.hpp"
#include "lib/paths.hpp"
#include "platform/private_temp_dir.hpp"

namespace qd {

namespace {

constexpr const char* kNotFound =
    "No Thunderbird calendar found (is Thunderbird installed on this PC?)";

// Modification time in nanoseconds; 0 (1970) when it cannot be read.
std::int64_t modified_ns(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The file holds microseconds; the flag bit 8 marks an all-day event.
Result<ThunderbirdRow> row_of(const sql::Row& r) {
  ThunderbirdRow out;
  QD_TRY_ASSIGN(out.uid, r.get<std::string>(0));
  QD_TRY_ASSIGN(auto title, r.get<std::optional<std::string>>(1));
  QD_TRY_ASSIGN(const auto start, r.get<std::int64_t>(2));
  QD_TRY_ASSIGN(const auto end, r.get<std::optional<std::int64_t>>(3));
  QD_TRY_ASSIGN(const auto flags, r.get<std::int64_t>(4));
  out.summary = title.value_or("");
  out.start_ts = start / 1'000'000;
  out.end_ts = end ? *end / 1'000'000 : out.start_ts;
  out.all_day = (flags & 8) != 0;
  return out;
}

// Reads the copy through a connection of its own, read-only and trusting nothing in its
// schema; rows that do not read are skipped.
Result<std::vector<ThunderbirdRow>> read_rows(const std::filesystem::path& copy) {
  auto conn = sql::Connection::open(copy.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return AppError::other("open Thunderbird calendar: " + conn.error().text);
  if (auto p = (*conn)->set_pragma("trusted_schema", "OFF"); !p)
    return AppError::other("open Thunderbird calendar: " + p.error().text);
  QD_TRY_ASSIGN(auto st, (*conn)->prepare("SELECT id, title, event_start, event_end, flags FROM "
                                          "cal_events WHERE event_start IS NOT NULL"));
  std::vector<ThunderbirdRow> rows;
  for (;;) {
    QD_TRY_ASSIGN(const bool more, st.step());
    if (!more) break;
    if (auto row = row_of(st.row())) rows.push_back(std::move(*row));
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
    const std::vector<std::filesystem::path>& roots) {
  const auto source = find_thunderbird_calendar(roots);
  if (!source) return AppError::other(kNotFound);
  // Thunderbird may be running: read a copy, with the log of writes not yet folded in.
  auto dir = PrivateTempDir::create("quordesk-tb-");
  if (!dir) return AppError::other("couldn't read Thunderbird's calendar: " + dir.error().text);
  auto copy = dir->copy_in(*source, "local.sqlite");
  if (!copy) return AppError::other("couldn't read Thunderbird's calendar: " + copy.error().text);
  std::filesystem::path wal = *source;
  wal += "-wal";
  std::error_code ec;
  if (std::filesystem::exists(wal, ec)) {
    auto wal_copy = dir->copy_in(wal, "local.sqlite-wal");
    if (!wal_copy)
      return AppError::other("couldn't read Thunderbird's calendar: " + wal_copy.error().text);
  }
  ThunderbirdCalendar out;
  out.source = *source;
  QD_TRY_ASSIGN(out.rows, read_rows(*copy));
  return out;
}

}  // namespace qd
