#include "calendar/ics_reply.hpp"

#include <ctime>

namespace qd {

namespace {

constexpr std::size_t kMaxOctets = 75;

bool continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string ics_utc_stamp(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  char buf[32];
  if (!gmtime_r(&t, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999 ||
      std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm) != 16)
    return "20200101T000000Z";
  return buf;
}

std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

std::string fold_ics_line(std::string_view line) {
  std::string out;
  std::size_t room = kMaxOctets;  // the first line has 75 octets, later ones 74 after the blank
  while (line.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && continuation_byte(line[cut])) --cut;
    if (cut == 0) cut = room;  // not UTF-8: a cut anywhere is as good
    out.append(line.substr(0, cut));
    out.append("\r\n ");
    line.remove_prefix(cut);
    room = kMaxOctets - 1;
  }
  out.append(line);
  return out;
}

std::string build_ics_reply(const IcsReply& r) {
  std::string out;
  const auto add = [&](std::string_view line) {
    out.append(fold_ics_line(line));
    out.append("\r\n");
  };
  add("BEGIN:VCALENDAR");
  add("PRODID:-//DuriDeda//EN");
  add("VERSION:2.0");
  add("METHOD:REPLY");
  add("BEGIN:VEVENT");
  add("UID:" + without_controls(r.uid));
  add("DTSTAMP:" + ics_utc_stamp(r.dtstamp));
  add("ORGANIZER:mailto:" + without_controls(r.organizer));
  add("ATTENDEE;PARTSTAT=" + r.partstat + ":mailto:" + without_controls(r.attendee));
  add("SUMMARY:" + without_controls(r.summary));
  add("SEQUENCE:" + without_controls(r.sequence));
  if (r.start_line) add(without_controls(*r.start_line));
  if (r.end_line) add(without_controls(*r.end_line));
  add("END:VEVENT");
  add("END:VCALENDAR");
  return out;
}

}  // namespace qd
