#pragma once
// The events and calendars of the local store as the calendar screen lists and edits them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct EventDto {
  std::int64_t id = 0;
  std::string summary;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::string location;
  std::string calendar;  // the calendar's display name
  bool all_day = false;
  std::string color;  // the calendar's colour
  std::optional<std::int64_t> account_id;
  std::string uid;
  std::string cal_url;
  std::string description;
  std::string meet_url;
  std::string event_color;
  bool recurring = false;
};

struct CalendarDto {
  std::string url;
  std::string name;
  std::string color;
  std::optional<std::int64_t> account_id;
};

// Events starting in [from_ts, to_ts], by start, Google calendars' events first within a
// second. An event whose uid was already listed is left out, and so is one whose trimmed,
// lower-cased summary and start repeat an earlier one's (a Google copy of a local event).
Result<std::vector<EventDto>> list_events(sql::Connection& c, std::int64_t from_ts,
                                          std::int64_t to_ts);

// The calendars an event can be created in: writable ones, those of a mail account first.
Result<std::vector<CalendarDto>> writable_calendars(sql::Connection& c);

// How the calendar screen can start: whether the program has a Google client of its own, and
// how many calendars it can show without Google (CalDAV, invitations, imports, Thunderbird,
// and the inboxes with a CalDAV address not synchronised yet).
struct CalendarSetup {
  bool built_in_client = false;
  std::int64_t local_calendars = 0;
};

Result<std::int64_t> local_calendar_count(sql::Connection& c);

// Removes the event and remembers its uid as dismissed, so no import or synchronisation
// brings it back. An unknown id is no error.
Result<void> delete_local_event(sql::Connection& c, std::int64_t id);

// Forgets every dismissal, so the synchronisations and imports bring those events back; how
// many there were.
Result<std::int64_t> show_hidden_events(sql::Connection& c);

// Moves the event; nothing else of it changes. An unknown id is no error.
Result<void> update_local_event(sql::Connection& c, std::int64_t id, std::int64_t start_ts,
                                std::int64_t end_ts);

}  // namespace qd

QD_RECORD(qd::EventDto, "EventDto",
          {field("id", &EventDto::id), field("summary", &EventDto::summary),
           field("start_ts", &EventDto::start_ts), field("end_ts", &EventDto::end_ts),
           field("location", &EventDto::location), field("calendar", &EventDto::calendar),
           field("all_day", &EventDto::all_day), field("color", &EventDto::color),
           field("account_id", &EventDto::account_id), field("uid", &EventDto::uid),
           field("cal_url", &EventDto::cal_url), field("description", &EventDto::description),
           field("meet_url", &EventDto::meet_url), field("event_color", &EventDto::event_color),
           field("recurring", &EventDto::recurring)})

QD_RECORD(qd::CalendarDto, "CalendarDto",
          {field("url", &CalendarDto::url), field("name", &CalendarDto::name),
           field("color", &CalendarDto::color), field("account_id", &CalendarDto::account_id)})

QD_RECORD(qd::CalendarSetup, "CalendarSetup",
          {field("built_in_client", &CalendarSetup::built_in_client),
           field("local_calendars", &CalendarSetup::local_calendars)})
