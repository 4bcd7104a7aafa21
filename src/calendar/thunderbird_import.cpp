#include "calendar/thunderbird_import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "calendar/calendar_limits.hpp"
#include "calendar/calendar_store.hpp"
#include "calendar/ics_datetime.hpp"
#include "calendar/ics_line.hpp"
#include "calendar/ics_recurrence.hpp"
#include "calendar/ics_zone.hpp"
#include "lib/debug_log.hpp"
#include "lib/paths.hpp"
#include "lib/text_trim.hpp"
#include "platform/private_temp_dir.hpp"

namespace qd {

namespace {

constexpr const char* kNotFound =
    "No Thunderbird calendar found (is Thunderbird installed on this PC?)";
constexpr const char* kNoEventsTable = "Thunderbird's calendar file has no table of events";
constexpr const char* kComputedColumns =
    "Thunderbird's calendar file computes columns of its table of events";
constexpr const char* kRulesNotATable =
    "Thunderbird's calendar file keeps its recurrence rules in something other than a table";
constexpr const char* kComputedRuleColumns =
    "Thunderbird's calendar file computes columns of its table of recurrence rules";

std::string megabytes(std::uint64_t bytes) {
  return std::to_string(bytes >> 20) + " MB";
}

// Modification time in nanoseconds; 0 (1970) when it cannot be read.
std::int64_t modified_ns(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// A row of `cal_events` as read, before its series is put together.
struct EventRow {
  IcsEvent event;
  std::string id;   // as the file has it
  std::string key;  // calendar id, NUL, id: what finds the event's rules and occurrences
  // Its start's zone: a name, "floating" (also for files without zones), or empty for one
  // Thunderbird keeps as a whole zone text of its own.
  std::string zone;
  // For an occurrence kept as a row of its own: the slot of the series it stands for.
  std::optional<std::int64_t> recurrence_ts;
};

std::string event_key(const std::optional<std::string>& calendar, std::string_view id) {
  std::string key = calendar.value_or("");
  key.push_back('\0');
  key += id;
  return key;
}

// The file holds microseconds; the flag bit 8 marks an all-day event.
Result<EventRow> row_of(const sql::Row& r) {
  EventRow out;
  IcsEvent& e = out.event;
  QD_TRY_ASSIGN(out.id, r.get<std::string>(0));
  QD_TRY_ASSIGN(auto title, r.get<std::optional<std::string>>(1));
  QD_TRY_ASSIGN(const auto start, r.get<std::int64_t>(2));
  QD_TRY_ASSIGN(const auto end, r.get<std::optional<std::int64_t>>(3));
  QD_TRY_ASSIGN(const auto flags, r.get<std::int64_t>(4));
  QD_TRY_ASSIGN(const auto status, r.get<std::optional<std::string>>(5));
  QD_TRY_ASSIGN(const auto calendar, r.get<std::optional<std::string>>(6));
  QD_TRY_ASSIGN(const auto zone, r.get<std::optional<std::string>>(7));
  QD_TRY_ASSIGN(const auto recurrence_id, r.get<std::optional<std::int64_t>>(8));
  e.uid = calendar_uid(out.id);
  if (e.uid.empty()) return AppError::other("an event without a UID");
  e.summary = calendar_line_text(title.value_or(""), kMaxEventSummaryBytes);
  e.start_ts = start / 1'000'000;
  e.end_ts = mended_end(e.start_ts, end ? *end / 1'000'000 : e.start_ts);
  e.all_day = (flags & 8) != 0;
  e.cancelled = status && ascii_iequals(*status, "CANCELLED");
  out.key = event_key(calendar, out.id);
  if (!zone || ascii_iequals(*zone, "floating"))
    out.zone = "floating";
  else if (is_plain_zone_name(*zone))
    out.zone = *zone;
  if (recurrence_id) out.recurrence_ts = *recurrence_id / 1'000'000;
  return out;
}

// The zone a series steps in: the one its start names when the zone database knows it; UTC
// for a floating time or date, which the file keeps (and the import reads) as if in UTC; else
// the computer's, named by no TZID.
struct SeriesZone {
  std::string params;  // DTSTART's
  ZonePtr zone;
};
SeriesZone series_zone(const std::string& name) {
  if (name == "floating") return {"TZID=UTC", zone_by_name("UTC")};
  if (auto zone = name.empty() ? nullptr : zone_by_name(name)) return {"TZID=" + name, zone};
  return {"", local_time_zone()};
}

// A row with recurrence rules (one iCalendar property each, as Thunderbird writes them) made
// the series they describe, read as the iCalendar reader reads a VEVENT's: the first RRULE,
// every RDATE and EXDATE, a time without a zone in the series' own.
void make_series(IcsEvent& e, const std::string& zone_name, const std::vector<std::string>& rules,
                 const std::vector<std::int64_t>& replaced) {
  const SeriesZone zone = series_zone(zone_name);
  IcsZones zones(zone.zone);
  IcsSeriesTimes series;
  series.start_params = zone.params;
  series.start = {wall_clock_reading(zone.zone.get(), e.start_ts), e.all_day, false};
  if (e.all_day) {
    // A date: the series' occurrences start at its midnight, as its first one does.
    series.start.wall -= ((series.start.wall % 86'400) + 86'400) % 86'400;
    const std::int64_t length = e.end_ts - e.start_ts;
    e.start_ts = ics_wall_instant(series.start_params, series.start, zones);
    e.end_ts = e.start_ts + length;
  }
  for (const std::string& rule : rules)
    for_each_unfolded_line(rule, [&](std::string_view line) {
      const auto p = split_ics_line(line);
      if (!p) return true;
      if (ascii_iequals(p->name, "RRULE")) {
        if (series.rrule.empty()) series.rrule = trim_unicode_white_space(p->value);
      } else if (ascii_iequals(p->name, "RDATE")) {
        add_ics_instants(p->params, p->value, zones, series.rdates);
      } else if (ascii_iequals(p->name, "EXDATE")) {
        add_ics_instants(p->params, p->value, zones, series.exdates);
      }
      return true;
    });
  e.recurs = !series.rrule.empty() || !series.rdates.empty();
  if (!e.cancelled) place_series(e, series, replaced, zones);
}

// Per event (event_key), its recurrence rules in the file's order.
using RulesByEvent = std::unordered_map<std::string, std::vector<std::string>>;

// The events as the store keeps them: a row with rules a series, whose first start and times
// leave out the slots that rows of their own stand for; such a row under a key of its own.
std::vector<IcsEvent> assemble(std::vector<EventRow> rows, const RulesByEvent& rules) {
  std::unordered_map<std::string, std::vector<std::int64_t>> replaced;
  for (const EventRow& r : rows)
    if (r.recurrence_ts) replaced[r.key].push_back(*r.recurrence_ts);
  static const std::vector<std::int64_t> kNone;
  std::vector<IcsEvent> out;
  out.reserve(rows.size());
  for (EventRow& r : rows) {
    IcsEvent& e = r.event;
    if (r.recurrence_ts) {
      e.series_uid = e.uid;
      e.uid = calendar_uid(
          r.id + ";RECURRENCE-ID=" + format_ics_wall_time({*r.recurrence_ts, false, true}));
      e.recurrence_ts = r.recurrence_ts;
    } else {
      e.series_cancelled = e.cancelled;
      if (const auto it = rules.find(r.key); it != rules.end()) {
        const auto slots = replaced.find(r.key);
        make_series(e, r.zone, it->second, slots == replaced.end() ? kNone : slots->second);
      }
    }
    out.push_back(std::move(e));
  }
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
// own query (a recursive view reads for ever), and a generated column the file's own
// expression for every row read. False when the file has no such table.
Result<bool> check_table(sql::Connection& c, const std::string& name, const char* not_a_table,
                         const char* computed_columns) {
  auto kind = c.query_scalar<std::string>(
      "SELECT type FROM pragma_table_list WHERE schema='main' AND name=?1", {name});
  if (!kind && kind.error().text == sql::kNoRows) return false;
  if (!kind) return std::move(kind).error();
  if (*kind != "table") return AppError::other(not_a_table);
  QD_TRY_ASSIGN(
      const auto computed,
      c.query_scalar<std::int64_t>(
          "SELECT count(*) FROM pragma_table_xinfo(?1,'main') WHERE hidden IN (2,3)", {name}));
  if (computed > 0) return AppError::other(computed_columns);
  return true;
}

// The column itself, or NULL where files of other versions have none.
Result<std::string> column_or_null(sql::Connection& c, const std::string& table,
                                   const std::string& column, const std::string& as_read) {
  QD_TRY_ASSIGN(
      const auto n,
      c.query_scalar<std::int64_t>(
          "SELECT count(*) FROM pragma_table_xinfo(?1,'main') WHERE name=?2", {table, column}));
  return n > 0 ? as_read : std::string("NULL");
}

// Reads the copy through a connection of its own, read-only and trusting nothing in its
// schema, within the limits; rows that do not read are skipped.
Result<std::vector<IcsEvent>> read_rows(const std::filesystem::path& copy,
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
  std::size_t text_bytes = 0;
  const auto keep_text = [&](std::size_t bytes) -> Result<void> {
    text_bytes += bytes;
    if (text_bytes > limits.max_text_bytes)
      return AppError::other("Thunderbird's calendar holds more than " +
                             megabytes(limits.max_text_bytes) + " of text");
    return {};
  };
  // Runs the statement over every row within the row cap (`what` names the rows).
  const auto each_row =
      [&](const std::string& sql, const char* what,
          const std::function<Result<void>(const sql::Row&)>& row) -> Result<void> {
    auto st = c.prepare(sql);
    if (!st) return failure(std::move(st).error());
    for (std::size_t seen = 0;; ++seen) {
      auto more = st->step();
      if (!more) return failure(std::move(more).error());
      if (!*more) return {};
      if (seen == limits.max_rows)
        return AppError::other("Thunderbird's calendar holds more than " +
                               std::to_string(limits.max_rows) + " " + what);
      QD_TRY(row(st->row()));
    }
  };

  auto events_table = check_table(c, "cal_events", kNoEventsTable, kComputedColumns);
  if (!events_table) return failure(std::move(events_table).error());
  if (!*events_table) return AppError::other(kNoEventsTable);
  auto rules_table = check_table(c, "cal_recurrence", kRulesNotATable, kComputedRuleColumns);
  if (!rules_table) return failure(std::move(rules_table).error());

  RulesByEvent rules;
  if (*rules_table) {
    // Files of versions before the rules were kept as iCalendar text have other columns.
    auto item = column_or_null(c, "cal_recurrence", "item_id", "CAST(item_id AS TEXT)");
    auto text = column_or_null(c, "cal_recurrence", "icalString", "icalString");
    auto calendar = column_or_null(c, "cal_recurrence", "cal_id", "CAST(cal_id AS TEXT)");
    if (!item || !text || !calendar)
      return failure(!item ? item.error() : !text ? text.error() : calendar.error());
    if (*item != "NULL" && *text != "NULL")
      QD_TRY(each_row("SELECT " + *calendar + ", " + *item + ", " + *text +
                          " FROM main.cal_recurrence WHERE item_id IS NOT NULL",
                      "recurrence rules", [&](const sql::Row& r) -> Result<void> {
                        auto calendar_id = r.get<std::optional<std::string>>(0);
                        auto id = r.get<std::string>(1);
                        auto rule = r.get<std::string>(2);
                        if (!calendar_id || !id || !rule) return {};
                        QD_TRY(keep_text(rule->size()));
                        rules[event_key(*calendar_id, *id)].push_back(std::move(*rule));
                        return {};
                      }));
  }

  // Files of old versions have no status column, nor zones or rows of occurrences.
  std::string columns = "SELECT id, title, event_start, event_end, flags";
  for (const auto& [column, as_read] : {std::pair{"ical_status", "ical_status"},
                                        {"cal_id", "CAST(cal_id AS TEXT)"},
                                        {"event_start_tz", "CAST(event_start_tz AS TEXT)"},
                                        {"recurrence_id", "recurrence_id"}}) {
    auto read = column_or_null(c, "cal_events", column, as_read);
    if (!read) return failure(std::move(read).error());
    columns += ", " + *read;
  }
  std::vector<EventRow> rows;
  QD_TRY(each_row(columns + " FROM main.cal_events WHERE event_start IS NOT NULL", "events",
                  [&](const sql::Row& r) -> Result<void> {
                    auto row = row_of(r);
                    if (!row) return {};
                    QD_TRY(keep_text(row->event.uid.size() + row->event.summary.size()));
                    rows.push_back(std::move(*row));
                    return {};
                  }));
  return assemble(std::move(rows), rules);
}

}  // namespace

Result<std::int64_t> import_thunderbird_events(sql::Connection& c,
                                               const ThunderbirdCalendar& calendar) {
  // One transaction for speed; committed on a failure too, so what was written stays.
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(const std::int64_t calendar_id,
                ensure_import_calendar(c, kThunderbirdCalendarUrl, "Thunderbird"));
  std::int64_t written = 0;
  std::unordered_set<std::string> occurrences;
  for (const IcsEvent& e : calendar.rows) {
    if (e.recurrence_ts) occurrences.insert(e.uid);
    if (is_dismissed(c, e)) continue;
    auto stored = store_ics_event(c, calendar_id, e, CopyRule::server_copy);
    if (!stored) {
      (void)tx.commit();
      return std::move(stored).error();
    }
    if (*stored == EventStored::written) ++written;
  }
  // The file is the calendar's one source: an occurrence it no longer keeps apart follows its
  // series again.
  if (auto gone = remove_occurrences_not_read(c, calendar_id, occurrences); !gone) {
    (void)tx.commit();
    return std::move(gone).error();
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
