// The iCalendar reader: line handling, times in the computer's zone and in named zones (read
// with Europe/Paris and America/New_York as the computer's zone), the events it keeps and
// drops, and the single-property readers of the invitation code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calendar/calendar_limits.hpp"
#include "calendar/ics_datetime.hpp"
#include "calendar/ics_events.hpp"
#include "calendar/ics_line.hpp"
#include "calendar/ics_property.hpp"
#include "calendar/ics_zone.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

std::string event(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:u1\r\n" + body +
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::vector<IcsEvent> read_in(const char* zone, const std::string& text) {
  IcsZones zones(zone_by_name(zone));
  return parse_ics_events(text, zones);
}

constexpr const char* kParis = "Europe/Paris";
constexpr const char* kNewYork = "America/New_York";

struct TimeCase {
  const char* what;
  const char* params;
  const char* value;
  long long paris;     // expected with Paris as the computer's zone; -1: no result
  long long new_york;  // the same with New York
  bool all_day;
};

// 2024-01-15 09:30 UTC = 1705311000; Paris 09:30 = 1705307400, New York 09:30 = 1705329000,
// Tokyo 09:30 = 1705278600. Paris skips 2024-03-31 02:00-03:00 and repeats 2024-10-27
// 02:00-03:00; New York skips 2024-03-10 02:00-03:00 and repeats 2024-11-03 01:00-02:00.
const TimeCase kTimes[] = {
    {"UTC, compact", "", "20240115T093000Z", 1705311000, 1705311000, false},
    {"UTC, lower-case z", "", "20240115T093000z", 1705311000, 1705311000, false},
    {"UTC, dashes and colons", "", "2024-01-15T09:30:00Z", 1705311000, 1705311000, false},
    {"UTC beats a TZID", "TZID=Asia/Tokyo", "20240115T093000Z", 1705311000, 1705311000, false},
    {"local wall clock", "", "20240115T093000", 1705307400, 1705329000, false},
    {"VALUE=DATE-TIME is not all-day", "VALUE=DATE-TIME", "20240115T093000", 1705307400, 1705329000,
     false},
    {"VALUE=DATE: local midnight", "VALUE=DATE", "20240301", 1709247600, 1709269200, true},
    {"value=date in any case", "value=date", "20240301", 1709247600, 1709269200, true},
    {"bare eight digits are all-day", "", "20240301", 1709247600, 1709269200, true},
    {"dashed date: midnight, not all-day", "", "2024-03-01", 1709247600, 1709269200, false},
    {"twelve digits: midnight", "", "202403011230", 1709247600, 1709269200, false},
    {"surrounding blanks", "", "  20240115T093000Z ", 1705311000, 1705311000, false},
    // Named zones: read there when the zone database knows the name.
    {"TZID known", "TZID=Asia/Tokyo", "20240115T093000", 1705278600, 1705278600, false},
    {"TZID quoted", "TZID=\"Asia/Tokyo\"", "20240115T093000", 1705278600, 1705278600, false},
    {"TZID among other parameters", "X-A=1;TZID=Asia/Tokyo;X-B=\"q;r\"", "20240115T093000",
     1705278600, 1705278600, false},
    {"TZID unknown: local rule", "TZID=Mars/Olympus", "20240115T093000", 1705307400, 1705329000,
     false},
    {"TZID Windows name: local rule", "TZID=W. Europe Standard Time", "20240115T093000", 1705307400,
     1705329000, false},
    {"TZID path: local rule", "TZID=/usr/share/zoneinfo/Asia/Tokyo", "20240115T093000", 1705307400,
     1705329000, false},
    {"TZID climbing out: local rule", "TZID=../../../usr/share/zoneinfo/Asia/Tokyo",
     "20240115T093000", 1705307400, 1705329000, false},
    {"TZID with dots: local rule", "TZID=Asia/./Tokyo", "20240115T093000", 1705307400, 1705329000,
     false},
    {"TZID quoted with a colon stays a parameter", "TZID=\"(UTC+01:00) Amsterdam\"",
     "20240115T093000", 1705307400, 1705329000, false},
    // Skipped and repeated readings are taken as UTC.
    {"Paris gap", "", "20240331T023000", 1711852200, 1711866600, false},
    {"Paris repeat", "", "20241027T023000", 1729996200, 1730010600, false},
    {"New York gap", "", "20240310T023000", 1710034200, 1710037800, false},
    {"New York repeat", "", "20241103T013000", 1730593800, 1730597400, false},
    {"named zone's gap", "TZID=Europe/Paris", "20240331T023000", 1711852200, 1711852200, false},
    // Dates and times that do not exist.
    {"30 February", "", "20240230T100000Z", -1, -1, false},
    {"29 February of a common year", "", "20230229", -1, -1, false},
    {"month 13", "", "20241301", -1, -1, false},
    {"hour 24", "", "20240115T240000Z", -1, -1, false},
    {"second 60", "", "20240115T235960Z", -1, -1, false},
    {"seven digits", "", "2024011", -1, -1, false},
    {"empty", "", "", -1, -1, false},
};

TEST(IcsDatetime, TimesInTwoComputerZones) {
  for (const auto* zone : {kParis, kNewYork}) {
    IcsZones zones(zone_by_name(zone));
    for (const auto& c : kTimes) {
      const long long want = zone == kParis ? c.paris : c.new_york;
      const auto got = parse_ics_datetime(c.params, c.value, zones);
      if (want < 0) {
        EXPECT_FALSE(got) << zone << ": " << c.what;
        continue;
      }
      ASSERT_TRUE(got) << zone << ": " << c.what;
      EXPECT_EQ(got->unix_seconds, want) << zone << ": " << c.what;
      EXPECT_EQ(got->all_day, c.all_day) << zone << ": " << c.what;
    }
  }
}

// Without a zone handed in, the reader follows the computer's zone (TZ here).
TEST(IcsDatetime, DefaultZoneIsTheComputers) {
  for (const auto& [tz, want] : {std::pair{kParis, 1705307400LL}, {kNewYork, 1705329000LL}}) {
    test::ScopedEnv env("TZ", tz);
    const auto events = parse_ics_events(event("DTSTART:20240115T093000\r\n"));
    ASSERT_EQ(events.size(), 1u) << tz;
    EXPECT_EQ(events[0].start_ts, want) << tz;
  }
}

TEST(IcsZone, PlainNames) {
  for (const char* ok : {"Europe/Paris", "Etc/GMT+5", "UTC", "America/Port-au-Prince"})
    EXPECT_TRUE(is_plain_zone_name(ok)) << ok;
  for (const char* bad : {"", "/etc/localtime", ":Europe/Paris", "Europe/../etc", "a/./b",
                          "Europe//Paris", "Europe/", "W. Europe", "A B", "x\ny", "a,b"})
    EXPECT_FALSE(is_plain_zone_name(bad)) << bad;
  EXPECT_TRUE(zone_by_name("Asia/Tokyo"));
  EXPECT_FALSE(zone_by_name("Mars/Olympus"));
  EXPECT_FALSE(zone_by_name("/usr/share/zoneinfo/Asia/Tokyo"));
}

TEST(IcsEvents, LineEndsAndFolding) {
  const std::string crlf =
      "BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Quarterly\r\n  review\r\n\tof prices\r\n"
      "DTSTART:20240115T093000Z\r\nEND:VEVENT\r\n";
  std::string lf = crlf;
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  std::string cr = crlf;
  for (std::size_t at; (at = cr.find("\r\n")) != std::string::npos;) cr.erase(at + 1, 1);
  for (const auto& text : {crlf, lf, cr}) {
    const auto events = read_in(kParis, text);
    ASSERT_EQ(events.size(), 1u);
    // The first blank of a continuation goes, a second one stays.
    EXPECT_EQ(events[0].summary, "Quarterly reviewof prices");
    EXPECT_EQ(events[0].start_ts, 1705311000);
    EXPECT_EQ(events[0].end_ts, 1705311000 + 3600);
  }
  // A blank line between a line and its continuation does not end the folding.
  const auto split = read_in(kParis, event("SUMMARY:Two\r\n\r\n  words\r\nDTSTART:20240115\r\n"));
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].summary, "Two words");
}

TEST(IcsEvents, TextValues) {
  const auto events =
      read_in(kParis, event("SUMMARY:Prices\\, terms\\nand \\Nsamples\\; \\\\n end\r\n"
                            "LOCATION:Hall 3\\, Stand B\r\nDTSTART;VALUE=DATE:20240301\r\n"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].summary, "Prices, terms and  samples; \\  end");
  EXPECT_EQ(events[0].location, "Hall 3, Stand B");
  EXPECT_TRUE(events[0].all_day);
  EXPECT_EQ(events[0].end_ts - events[0].start_ts, 86400);
  EXPECT_EQ(unescape_ics_text("a\\\\nb"), "a\\ b");
}

TEST(IcsEvents, WhatIsKeptAndWhatIsDropped) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"no UID", "BEGIN:VEVENT\r\nDTSTART:20240115T093000Z\r\nEND:VEVENT\r\n", 0},
      {"empty UID", "BEGIN:VEVENT\r\nUID:\r\nDTSTART:20240115T093000Z\r\nEND:VEVENT\r\n", 0},
      {"no start", event("SUMMARY:x\r\n"), 0},
      {"impossible start", event("DTSTART:20240230T100000Z\r\n"), 0},
      {"start at 1970", event("DTSTART:19700101T000000Z\r\n"), 0},
      {"start before 1970", event("DTSTART:19691231T000000Z\r\n"), 0},
      {"no END:VEVENT", "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240115T093000Z\r\n", 0},
      {"END without BEGIN", "UID:a\r\nDTSTART:20240115T093000Z\r\nEND:VEVENT\r\n", 0},
      {"BEGIN before END discards the first",
       "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240115T093000Z\r\nBEGIN:VEVENT\r\nUID:b\r\n"
       "DTSTART:20240116T093000Z\r\nEND:VEVENT\r\n",
       1},
      {"two events", event("DTSTART:20240115T093000Z\r\n") + event("DTSTART:20240116T093000Z\r\n"),
       2},
      {"a VTODO is not an event",
       "BEGIN:VTODO\r\nUID:t\r\nDTSTART:20240115T093000Z\r\nEND:VTODO\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(read_in(kParis, c.text).size(), c.count) << c.what;
}

TEST(IcsEvents, TimesOfOneEvent) {
  // DTEND at 1970 counts as missing; a DTEND before the start becomes the start.
  auto e = read_in(kParis, event("DTSTART:20240115T093000Z\r\nDTEND:19700101T000000Z\r\n"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].end_ts, 1705311000 + 3600);
  e = read_in(kParis, event("DTSTART:20240115T093000Z\r\nDTEND:20240115T083000Z\r\n"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].end_ts, 1705311000);
  // A later unreadable DTSTART leaves the first one standing.
  e = read_in(kParis, event("DTSTART:20240115T093000Z\r\nDTSTART:garbage\r\n"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].start_ts, 1705311000);
  // All-day comes from DTSTART alone.
  e = read_in(kNewYork, event("DTSTART:20240301\r\nDTEND:20240302T120000Z\r\n"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].all_day);
  EXPECT_EQ(e[0].start_ts, 1709269200);
}

TEST(IcsEvents, TextsKeepTheirLimits) {
  struct Case {
    const char* what;
    std::string uid;      // after "UID:"
    std::string summary;  // after "SUMMARY:"
    std::string want_uid;
    std::string want_summary;
  };
  const std::string long_uid(5000, 'u');
  const Case cases[] = {
      {"NUL bytes go", std::string("a\0b", 3), std::string("Lunch\0\0!", 8), "ab", "Lunch!"},
      {"bytes that are not UTF-8 become U+FFFD", "id\xff", "Caf\xe9 \xc3(", "id\xEF\xBF\xBD",
       "Caf\xEF\xBF\xBD \xEF\xBF\xBD("},
      {"a long summary is cut on a character boundary", "u", std::string(4095, 's') + "\xC3\xA9",
       "u", std::string(4095, 's')},
      {"a long UID keeps its head and a hash of the whole", long_uid, "x",
       std::string(1007, 'u') + "~" + short_sha256_hex(long_uid), "x"},
  };
  for (const auto& c : cases) {
    const auto e = read_in(kParis, "BEGIN:VEVENT\r\nUID:" + c.uid + "\r\nSUMMARY:" + c.summary +
                                       "\r\nDTSTART:20240115T093000Z\r\nEND:VEVENT\r\n");
    ASSERT_EQ(e.size(), 1u) << c.what;
    EXPECT_EQ(e[0].uid, c.want_uid) << c.what;
    EXPECT_EQ(e[0].summary, c.want_summary) << c.what;
  }
  // Two long UIDs that share their head stay two.
  EXPECT_NE(calendar_uid(long_uid + "1"), calendar_uid(long_uid + "2"));
  EXPECT_EQ(calendar_uid(long_uid).size(), kMaxEventUidBytes);
  // A UID of NULs alone is no UID.
  EXPECT_TRUE(read_in(kParis, "BEGIN:VEVENT\r\nUID:" + std::string(2, '\0') +
                                  "\r\nDTSTART:20240115T093000Z\r\nEND:VEVENT\r\n")
                  .empty());
  // A location is cut like the summary.
  const auto e = read_in(
      kParis, event("DTSTART:20240115T093000Z\r\nLOCATION:" + std::string(10000, 'l') + "\r\n"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].location.size(), kMaxEventLocationBytes);
}

// A title or place is one line of text to show: control characters never reach the store
// (an ESC or a C1 CSI would drive a terminal that prints it), and what breaks or spaces the line
// reads as a blank. Text of any script, with the marks it needs, stays as written.
TEST(IcsEvents, ControlCharactersInTitlesAndPlaces) {
  struct Case {
    const char* what;
    std::string value;  // after "SUMMARY:" and after "LOCATION:"
    std::string want;
  };
  const Case cases[] = {
      {"ESC of a terminal sequence", "\x1b[31mAlert\x1b[0m", "[31mAlert[0m"},
      {"C0 controls and DEL",
       "a\x01"
       "b\x07"
       "c\x08"
       "d\x7f",
       "abcd"},
      {"C1 controls",
       "x\xC2\x9B"
       "2Jy\xC2\x80z",
       "x2Jyz"},
      {"a tab reads as a blank", "Team\tmeeting", "Team meeting"},
      {"line and paragraph separators and NEL read as a blank",
       "one\u2028two\u2029three\xC2\x85"
       "four",
       "one two three four"},
      {"other scripts, direction marks and joined emoji stay",
       "Réunion · встреча · 会議 · \u200F\u05E4\u05D2\u05D9\u05E9\u05D4 · 👩\u200D💻",
       "Réunion · встреча · 会議 · \u200F\u05E4\u05D2\u05D9\u05E9\u05D4 · 👩\u200D💻"},
  };
  for (const auto& c : cases) {
    const auto e = read_in(kParis, event("SUMMARY:" + c.value + "\r\nLOCATION:" + c.value +
                                         "\r\nDTSTART:20240115T093000Z\r\n"));
    ASSERT_EQ(e.size(), 1u) << c.what;
    EXPECT_EQ(e[0].summary, c.want) << c.what;
    EXPECT_EQ(e[0].location, c.want) << c.what;
  }
}

// Components inside an event (alarms, say) say nothing about it; nor do components outside.
TEST(IcsEvents, NestedAndOuterComponentsAreIgnored) {
  const std::string text =
      "BEGIN:VCALENDAR\r\nSUMMARY:calendar\r\nBEGIN:VTIMEZONE\r\nTZID:X\r\nBEGIN:STANDARD\r\n"
      "DTSTART:19701025T030000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:meeting\r\nSUMMARY:Meeting\r\nDTSTART:20240115T093000Z\r\n"
      "BEGIN:VALARM\r\nSUMMARY:Reminder\r\nUID:alarm\r\nDTSTART:20990101T000000Z\r\n"
      "BEGIN:X-INNER\r\nLOCATION:deep\r\nEND:X-INNER\r\nLOCATION:alarm place\r\n"
      "END:VALARM\r\nLOCATION:Room 1\r\nSEQUENCE:3\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const auto e = read_in(kParis, text);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].uid, "meeting");
  EXPECT_EQ(e[0].summary, "Meeting");
  EXPECT_EQ(e[0].location, "Room 1");
  EXPECT_EQ(e[0].start_ts, 1705311000);
  EXPECT_EQ(e[0].sequence, 3);
  EXPECT_EQ(e[0].series_uid, "");
}

TEST(IcsEvents, UnreadableSequenceIsZero) {
  const auto e = read_in(kParis, event("DTSTART:20240115T093000Z\r\nSEQUENCE:x\r\n"));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].sequence, 0);
}

// A series exported with one moved meeting: the moved occurrence is a second VEVENT of the
// same UID with a RECURRENCE-ID. It is an event of its own key, never the series itself,
// whichever comes first; the series keeps its first start.
TEST(IcsEvents, AMovedOccurrenceNeverStandsForItsSeries) {
  const std::string series =
      "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly sync\r\nDTSTART:20240115T093000Z\r\n"
      "RRULE:FREQ=WEEKLY;COUNT=6\r\nEND:VEVENT\r\n";
  const std::string moved =
      "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly sync (moved)\r\n"
      "RECURRENCE-ID:20240122T093000Z\r\nDTSTART:20240123T140000Z\r\nEND:VEVENT\r\n";
  const std::string moved_in_zone =
      "BEGIN:VEVENT\r\nUID:weekly\r\nDTSTART:20240130T150000Z\r\n"
      "RECURRENCE-ID;TZID=Europe/Paris: 20240129T103000 \r\nEND:VEVENT\r\n";
  const std::string nameless =
      "BEGIN:VEVENT\r\nUID:\r\nRECURRENCE-ID:20240122T093000Z\r\n"
      "DTSTART:20240123T140000Z\r\nEND:VEVENT\r\n";
  struct Read {
    std::string uid;
    std::string series_uid;
    std::int64_t start_ts;
    bool operator==(const Read&) const = default;
  };
  const Read whole{"weekly", "", 1705311000};
  const Read occurrence{"weekly;RECURRENCE-ID=20240122T093000Z", "weekly", 1706018400};
  struct Case {
    const char* what;
    std::string events;
    std::vector<Read> read;
  };
  const Case cases[] = {
      {"the series alone", series, {whole}},
      {"the series, then its moved occurrence", series + moved, {whole, occurrence}},
      {"the moved occurrence, then its series", moved + series, {occurrence, whole}},
      {"the moved occurrence alone", moved, {occurrence}},
      {"an occurrence named in a zone",
       moved_in_zone,
       {{"weekly;RECURRENCE-ID=20240129T103000", "weekly", 1706626800}}},
      {"an occurrence without a UID", nameless, {}},
  };
  for (const auto& c : cases) {
    std::vector<Read> read;
    for (const auto& e :
         read_in(kParis, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + c.events + "END:VCALENDAR\r\n"))
      read.push_back({e.uid, e.series_uid, e.start_ts});
    EXPECT_EQ(read, c.read) << c.what;
  }
}

TEST(IcsProperty, ValuesAndLines) {
  const std::string invite =
      "BEGIN:VCALENDAR\r\n\r\nmethod:request\r\nBEGIN:VEVENT\r\n"
      "ORGANIZER;CN=\"Smith: Ann\":MAILTO:Ann.Smith@Example.COM\r\n"
      "DTSTART;TZID=Europe/Paris:20240115\r\n T093000\r\nSUMMARY:a\\, b\r\nEND:VEVENT\r\n";
  EXPECT_EQ(ics_property_value(invite, "METHOD"), "request");
  // The colon inside the quoted CN belongs to the parameter.
  EXPECT_EQ(ics_property_value(invite, "organizer"), "MAILTO:Ann.Smith@Example.COM");
  EXPECT_EQ(strip_mailto(*ics_property_value(invite, "ORGANIZER")), "Ann.Smith@Example.COM");
  EXPECT_EQ(ics_property_value(invite, "SUMMARY"), "a\\, b");
  EXPECT_EQ(ics_property_line(invite, "DTSTART"), "DTSTART;TZID=Europe/Paris:20240115T093000");
  EXPECT_EQ(ics_property_value(invite, "DTEND"), std::nullopt);
  // The first line of the name wins, wherever it stands.
  EXPECT_EQ(ics_property_value("BEGIN:VTIMEZONE\nDTSTART:1\nEND:VTIMEZONE\nDTSTART:2\n", "DTSTART"),
            "1");

  const std::pair<const char*, const char*> mailto[] = {
      {"mailto:ann@example.com", "ann@example.com"},
      {"  MailTo: \"ann@example.com\" ", "ann@example.com"},
      {"ann@example.com ", "ann@example.com"},
      {"mailto:\xC2\xA0"
       "ann@example.com\xE2\x80\x8B",
       "ann@example.com"},
  };
  for (const auto& [in, out] : mailto) EXPECT_EQ(strip_mailto(in), out) << in;
}

}  // namespace
}  // namespace qd
