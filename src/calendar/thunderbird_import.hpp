#pragma once
// The events of Thunderbird's local calendar ("calendar-data/local.sqlite" in a profile),
// copied into the read-only "Thunderbird" calendar.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calendar/ics_events.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Where Thunderbird keeps its profiles under a home folder: the Debian package's, the snap's
// and the flatpak's.
std::vector<std::filesystem::path> thunderbird_profile_roots(const std::filesystem::path& home);

// The local calendar modified last among the profiles under `roots` (on equal times the one
// met first, profiles in name order); none when there is none.
std::optional<std::filesystem::path> find_thunderbird_calendar(
    const std::vector<std::filesystem::path>& roots);

struct ThunderbirdCalendar {
  std::filesystem::path source;  // the profile's local.sqlite
  // Its events as the iCalendar reader gives them: a series (rules in `cal_recurrence`) with
  // its times, an occurrence Thunderbird keeps as a row of its own (moved, changed or
  // cancelled) under a key of its own.
  std::vector<IcsEvent> rows;
};

// What one read may cost; past any of them it fails and nothing is imported.
struct ThunderbirdLimits {
  std::size_t max_rows = 100'000;
  std::chrono::milliseconds time = std::chrono::seconds(30);
  // The database file, and its log, each: a larger one is not copied.
  std::uint64_t max_file_bytes = 512u << 20;
  // Any one value the file yields, before it is cut to a calendar text's limit.
  int max_value_bytes = 1 << 20;
  // The UIDs, titles and recurrence rules kept, all rows together.
  std::size_t max_text_bytes = 64u << 20;
};

// Finds the calendar under the user's home (or under `roots`) and reads a private copy of it,
// its write-ahead log included: only regular files within the size limit, never through a
// link, and only real tables `cal_events` and, when the file has one, `cal_recurrence` (a
// view or virtual table of either name, or one whose columns are computed, is refused; a file
// without the rules' table, or of a version that keeps them otherwise, reads its series at
// their first start). Rows that do not read are skipped; texts keep the limits of
// calendar_limits.hpp. The copy is removed on every path. Touches no store.
Result<ThunderbirdCalendar> read_thunderbird_calendar();
Result<ThunderbirdCalendar> read_thunderbird_calendar(
    const std::vector<std::filesystem::path>& roots, ThunderbirdLimits limits = {});

// Creates or touches the "Thunderbird" calendar and writes the rows whose uid (or series) was
// not dismissed, removing what a cancelled one cancels and the stored occurrences of their own
// that the file no longer holds; returns how many were written and logs the count with the
// source.
Result<std::int64_t> import_thunderbird_events(sql::Connection& c,
                                               const ThunderbirdCalendar& calendar);

}  // namespace qd
