#pragma once
// Writing events into the calendars the program keeps itself ("durideda://..."), shared by
// the imports and the invitation scan.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "calendar/ics_events.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr const char* kLocalCalendarColor = "#8AA00F";
inline constexpr const char* kImportedCalendarUrl = "durideda://imported";
inline constexpr const char* kThunderbirdCalendarUrl = "durideda://thunderbird/home";

// Creates the read-only calendar of no account (or touches its last_synced) and returns its
// id.
Result<std::int64_t> ensure_import_calendar(sql::Connection& c, std::string_view url,
                                            std::string_view display_name);

// True when the user deleted an event of this uid; a failing look-up counts as not dismissed.
bool is_dismissed(sql::Connection& c, std::string_view uid);
// The same for an event read from iCalendar: an occurrence also when its series was deleted.
bool is_dismissed(sql::Connection& c, const IcsEvent& e);

// Inserts the event into the calendar or updates the one of the same uid there (summary,
// times, location, all-day, and what says which copy is newer).
Result<void> upsert_event(sql::Connection& c, std::int64_t calendar_id, const IcsEvent& e);

// What tells two copies of one event apart in age.
struct EventVersion {
  std::int64_t sequence = 0;
  std::int64_t dtstamp = 0;  // 0: none
};
EventVersion event_version(const IcsEvent& e);
// Whether a copy that arrives replaces (or, cancelled, removes) the one kept: its SEQUENCE is
// higher, or equal with a DTSTAMP no earlier. Imports and invitations ask this, where copies
// of one event compete; a CalDAV server holds one copy, and its copy is the copy.
bool supersedes(const EventVersion& incoming, const EventVersion& kept);

// The calendar's row of this uid.
Result<void> remove_event(sql::Connection& c, std::int64_t calendar_id, std::string_view uid);

// The rows of a series' moved occurrences ("{uid};RECURRENCE-ID=…"), which a cancelled series
// takes along.
Result<void> remove_moved_occurrences(sql::Connection& c, std::int64_t calendar_id,
                                      std::string_view series_uid);

// The calendar's occurrences stored as rows of their own (recurrence_ts set) whose uid is not
// in `read`.
Result<void> remove_occurrences_not_read(sql::Connection& c, std::int64_t calendar_id,
                                         const std::unordered_set<std::string>& read);

// Removes from the calendar what a cancelled event cancels: its row and, for a whole series,
// the rows of its moved occurrences; a cancelled occurrence joins its stored series' EXDATEs.
Result<void> remove_cancelled(sql::Connection& c, std::int64_t calendar_id, const IcsEvent& e);

// The start times an events query asked for.
struct EventWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// After a calendar was read whole: removes its rows whose uid was not read and that the read
// would have held. Without `within`, every such row. With it (outside the window an event was
// not asked for, so not reading it says nothing): rows starting inside the window less
// `margin` at each end, and rows the calendar's previous whole read held that still reach
// into the window (a series, or an event ending after its start; an all-day one `margin`
// after it, as a server may read its date in another zone), wherever they start. Then marks
// the rows read as held by this read.
Result<void> remove_events_not_read(sql::Connection& c, std::int64_t calendar_id,
                                    const std::unordered_set<std::string>& read,
                                    const EventWindow* within, std::int64_t margin = 0);

// What storing an event read from iCalendar came to.
enum class EventStored {
  written,  // inserted or updated
  removed,  // it takes no place: what it cancels is gone
  kept,     // the copy kept is newer (supersedes): nothing changed
};
// Which copy of an event the store keeps.
enum class CopyRule {
  newer_copy,   // the copy kept unless the one that arrives supersedes it (imports, mail)
  server_copy,  // the one that arrives: the server's copy, whatever its SEQUENCE or DTSTAMP
};
// The event into the calendar (upsert_event), or, when it takes no place, what it cancels out
// of it (remove_cancelled), as `rule` says.
Result<EventStored> store_ics_event(sql::Connection& c, std::int64_t calendar_id, const IcsEvent& e,
                                    CopyRule rule);

}  // namespace qd
