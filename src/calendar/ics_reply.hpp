#pragma once
// The iCalendar REPLY (METHOD:REPLY) that answers an invitation for one attendee.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qd {

struct IcsReply {
  std::string uid;
  std::string organizer;  // a bare address
  std::string attendee;   // a bare address
  std::string partstat;   // ACCEPTED, TENTATIVE or DECLINED
  std::string summary;
  std::string sequence;
  std::optional<std::string> start_line;  // the invitation's whole DTSTART line
  std::optional<std::string> end_line;    // its whole DTEND line
  std::int64_t dtstamp = 0;               // Unix seconds
};

// "20240115T093000Z"; "20200101T000000Z" when the time has no calendar date.
std::string ics_utc_stamp(std::int64_t unix_seconds);

// `s` without CR, LF and the other control characters: copied values stay on their line.
std::string without_controls(std::string_view s);

// Lines longer than 75 octets continued on lines that begin with a blank, never inside a
// UTF-8 sequence. `line` holds no line break.
std::string fold_ics_line(std::string_view line);

// The REPLY text, CR LF after every line; values are copied without control characters and
// long lines are folded.
std::string build_ics_reply(const IcsReply& r);

}  // namespace qd
