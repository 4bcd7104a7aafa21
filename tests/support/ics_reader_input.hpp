#pragma once
// One input of the iCalendar reader's fuzzer, also replayed by the regular tests: the text
// through the event reader (in a fixed zone and in the computer's), the single-property
// readers, the invitation check and the REPLY built from what they found. Nothing may crash
// or hang, every event read keeps the reader's promises, and every REPLY line is one folded
// line of at most 75 octets without control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calendar/ics_events.hpp"
#include "calendar/ics_property.hpp"
#include "calendar/ics_reply.hpp"
#include "calendar/invitation.hpp"

namespace qd::test {

inline void ics_check(bool ok) {
  if (!ok) std::abort();
}

inline void ics_reader_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const ZonePtr paris = zone_by_name("Europe/Paris");
  for (ZonePtr z : {paris, local_time_zone()}) {
    IcsZones zones(z);
    for (const auto& e : parse_ics_events(text, zones))
      ics_check(!e.uid.empty() && e.start_ts > 0 && e.end_ts != 0);
  }
  const std::string value = ics_property_value(text, "ORGANIZER").value_or("");
  (void)strip_mailto(value);
  (void)invite_request_of({std::string(text)});

  IcsReply r;
  r.uid = ics_property_value(text, "UID").value_or("");
  r.organizer = strip_mailto(value);
  r.attendee = "me@example.com";
  r.partstat = "ACCEPTED";
  r.summary = ics_property_value(text, "SUMMARY").value_or("Invitation");
  r.sequence = ics_property_value(text, "SEQUENCE").value_or("0");
  r.start_line = ics_property_line(text, "DTSTART");
  r.end_line = ics_property_line(text, "DTEND");
  const std::string reply = build_ics_reply(r);
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    const auto c = static_cast<unsigned char>(reply[i]);
    if (c == '\r') {
      ics_check(i + 1 < reply.size() && reply[i + 1] == '\n' && i - line_start <= 75);
      line_start = i + 2;
      ++i;
      continue;
    }
    ics_check(c >= 0x20 && c != 0x7F);
  }
  ics_check(line_start == reply.size());
}

}  // namespace qd::test
