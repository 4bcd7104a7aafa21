// The local calendar store: listing with its duplicate rules, the writable calendars, moving
// and deleting events, and the ICS import.
#include <gtest/gtest.h>

#include "calendar/ics_import.hpp"
#include "calendar/local_events.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

std::string calendar_text(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + events + "END:VCALENDAR\r\n";
}

std::string event_text(const std::string& uid, const std::string& summary, const std::string& start,
                       const std::string& extra = "") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + summary + "\r\nDTSTART:" + start + "\r\n" +
         extra + "END:VEVENT\r\n";
}

struct CalendarStore : test::MailStore {
  CalendarStore() {
    account = add_account();
    exec(
        "INSERT INTO calendars (id, account_id, url, display_name, color, writable) VALUES "
        "(1, NULL, 'primary@gmail.test', 'Work', '#111', 1),"
        "(2, NULL, 'durideda://imported', 'Imported', '#8AA00F', 0),"
        "(3, ?1, 'durideda://caldav/1/home', 'Home', NULL, 1),"
        "(4, NULL, 'durideda://gtasks', NULL, '#222', 1)",
        {account});
  }
  void event(std::int64_t id, std::int64_t cal, const std::string& uid, const std::string& summary,
             std::int64_t start) {
    exec(
        "INSERT INTO events (id, calendar_id, uid, summary, start_ts, end_ts) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?5 + 60)",
        {id, cal, uid, summary, start});
  }
  std::vector<std::int64_t> listed(std::int64_t from, std::int64_t to) {
    auto g = lock();
    auto list = list_events(g.conn(), from, to);
    EXPECT_TRUE(list.ok());
    std::vector<std::int64_t> ids;
    if (list.ok())
      for (const auto& e : *list) ids.push_back(e.id);
    return ids;
  }
  Result<std::int64_t> import(const std::string& text) {
    IcsZones zones(zone_by_name("UTC"));
    const auto events = parse_ics_events(text, zones);
    auto g = lock();
    return import_ics_events(g.conn(), events);
  }
  std::int64_t account = 0;
};

TEST(LocalEvents, ListingDropsCopiesAndRepeatedUids) {
  CalendarStore s;
  // A local copy of a Google event: same summary but for case and blanks, same second.
  s.event(10, 2, "imp-1", "  Price REVIEW ", 1000);
  s.event(11, 1, "g-1", "price review", 1000);
  // The same uid in two calendars: the first in start order stays.
  s.event(12, 3, "shared", "Fair", 2000);
  s.event(13, 4, "shared", "Fair, day two", 2100);
  // Empty uids never count as repeats.
  s.event(14, 3, "", "a", 3000);
  s.event(15, 4, "", "b", 3000);
  // Dropped for its uid, it still records its pair: the next same pair goes too.
  s.event(16, 1, "shared", "Visit", 4000);
  s.event(17, 2, "other", "visit", 4000);
  // Bounds are inclusive, on the start only.
  s.event(18, 3, "early", "started before", 999);
  s.event(19, 3, "last", "at the end", 5000);
  s.event(20, 3, "late", "after", 5001);
  EXPECT_EQ(s.listed(1000, 5000), (std::vector<std::int64_t>{11, 12, 14, 15, 19}));
}

// Within one second Google's events come first, each side in id order; the scheme of the
// program's own calendars is told apart without regard to case, as SQL's LIKE does.
TEST(LocalEvents, GoogleFirstWithinASecond) {
  CalendarStore s;
  s.exec("INSERT INTO calendars (id, url, display_name) VALUES (5, 'DuriDeda://caldav/2/x', 'X')");
  s.event(30, 3, "a", "own one", 7000);
  s.event(31, 1, "b", "google one", 7000);
  s.event(32, 5, "c", "own, upper-case scheme", 7000);
  s.event(33, 1, "d", "google two", 7000);
  s.event(34, 2, "e", "own two", 7000);
  s.event(35, 3, "f", "a second later", 7001);
  s.event(36, 1, "g", "google, a second later", 7001);
  EXPECT_EQ(s.listed(7000, 7001), (std::vector<std::int64_t>{31, 33, 30, 32, 34, 36, 35}));
}

TEST(LocalEvents, ListedFields) {
  CalendarStore s;
  s.exec(
      "INSERT INTO events (id, calendar_id, uid, summary, start_ts, end_ts, location, all_day, "
      "description, meet_url, event_color) VALUES (1, 3, 'u', 'S', 100, 200, 'L', 1, 'D', 'M', "
      "'5'), (2, 4, 'v', NULL, 150, NULL, NULL, 0, NULL, NULL, NULL)");
  auto g = s.lock();
  auto list = list_events(g.conn(), 0, 1000);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(rec::write_record((*list)[0]).dump(),
            R"({"id":1,"summary":"S","start_ts":100,"end_ts":200,"location":"L","calendar":)"
            R"("Home","all_day":true,"color":"","account_id":1,"uid":"u","cal_url":)"
            R"("durideda://caldav/1/home","description":"D","meet_url":"M","event_color":"5",)"
            R"("recurring":false})");
  EXPECT_EQ(rec::write_record((*list)[1]).dump(),
            R"({"id":2,"summary":"","start_ts":150,"end_ts":0,"location":"","calendar":"",)"
            R"("all_day":false,"color":"#222","account_id":null,"uid":"v","cal_url":)"
            R"("durideda://gtasks","description":"","meet_url":"","event_color":"",)"
            R"("recurring":false})");
}

TEST(LocalEvents, WritableCalendarsAccountFirst) {
  CalendarStore s;
  auto g = s.lock();
  auto list = writable_calendars(g.conn());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].url, "durideda://caldav/1/home");
  EXPECT_EQ((*list)[0].account_id, s.account);
  // Without an account, by name (a NULL name first); Imported is never listed.
  EXPECT_EQ((*list)[1].url, "durideda://gtasks");
  EXPECT_EQ((*list)[1].name, "");
  EXPECT_EQ((*list)[2].url, "primary@gmail.test");
  EXPECT_EQ(rec::write_record((*list)[2]).dump(),
            R"({"url":"primary@gmail.test","name":"Work","color":"#111","account_id":null})");
}

// The calendars the screen can show without Google: the local ones (never Google's own or its
// tasks), and an inbox with a CalDAV address whose calendars have not come yet.
TEST(LocalEvents, LocalCalendarsCountedWithoutGoogle) {
  test::MailStore empty;
  {
    auto g = empty.lock();
    EXPECT_EQ(local_calendar_count(g.conn()).value_or(-1), 0);
  }
  CalendarStore s;
  auto count = [&] {
    auto g = s.lock();
    return local_calendar_count(g.conn()).value_or(-1);
  };
  EXPECT_EQ(count(), 2);  // Imported and the account's CalDAV calendar
  const auto other = s.add_account("other@example.com");
  s.exec("UPDATE accounts SET caldav_url=' ' WHERE id=?1", {other});
  EXPECT_EQ(count(), 2);
  s.exec("UPDATE accounts SET caldav_url='https://dav.example.test/ann/' WHERE id=?1", {other});
  EXPECT_EQ(count(), 3);
  s.exec(
      "INSERT INTO calendars (account_id, url, display_name) VALUES (?1, "
      "'durideda://caldav/2/work', 'Work')",
      {other});
  EXPECT_EQ(count(), 3);  // its calendar arrived: counted once
}

TEST(LocalEvents, MoveAndDelete) {
  CalendarStore s;
  s.event(1, 1, "g-1", "Call", 1000);
  {
    auto g = s.lock();
    ASSERT_TRUE(update_local_event(g.conn(), 1, 5000, 4000).ok());  // no order required
    ASSERT_TRUE(update_local_event(g.conn(), 99, 1, 2).ok());
    ASSERT_TRUE(delete_local_event(g.conn(), 99).ok());
  }
  EXPECT_EQ(s.text("SELECT start_ts || ' ' || end_ts || ' ' || summary FROM events WHERE id=1"),
            "5000 4000 Call");
  {
    auto g = s.lock();
    ASSERT_TRUE(delete_local_event(g.conn(), 1).ok());
  }
  EXPECT_EQ(s.text("SELECT COUNT(*) || '' FROM events"), "0");
  EXPECT_EQ(s.text("SELECT uid FROM dismissed_events"), "g-1");
}

// A hidden event comes back with the next import or synchronisation once hidden events are
// shown again.
TEST(LocalEvents, HiddenEventsShownAgain) {
  CalendarStore s;
  const std::string file = calendar_text(event_text("x-1", "Fair", "20240115T093000Z"));
  ASSERT_TRUE(s.import(file).ok());
  {
    auto g = s.lock();
    ASSERT_TRUE(delete_local_event(
        g.conn(), *g.conn().query_scalar<std::int64_t>("SELECT id FROM events WHERE uid='x-1'")));
  }
  EXPECT_EQ(*s.import(file), 0);
  {
    auto g = s.lock();
    auto shown = show_hidden_events(g.conn());
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, 1);
  }
  EXPECT_EQ(*s.import(file), 1);
  EXPECT_EQ(s.text("SELECT summary FROM events WHERE uid='x-1'"), "Fair");
}

TEST(IcsImport, WritesUpdatesAndHonoursDismissals) {
  CalendarStore s;
  s.exec("DELETE FROM calendars WHERE id=2");
  // No event: nothing written, the calendar is there all the same.
  auto n = s.import(calendar_text(""));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(s.text("SELECT display_name || color || writable || COALESCE(account_id, '-') FROM "
                   "calendars WHERE url='durideda://imported'"),
            "Imported#8AA00F0-");

  const std::string two =
      calendar_text(event_text("a", "Fair\\, day one", "20240115T093000Z",
                               "LOCATION:Hall 3\r\nDTEND:20240115T113000Z\r\n") +
                    event_text("b", "Visit", "20240301"));
  n = s.import(two);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(s.text("SELECT summary || '|' || location || '|' || start_ts || '|' || end_ts || '|' "
                   "|| all_day FROM events WHERE uid='a'"),
            "Fair, day one|Hall 3|1705311000|1705318200|0");
  EXPECT_EQ(s.text("SELECT all_day || ' ' || (end_ts - start_ts) FROM events WHERE uid='b'"),
            "1 86400");

  // Deleted by the user, it stays away; a later import without an event keeps the others.
  const std::string id = s.text("SELECT id || '' FROM events WHERE uid='a'");
  {
    auto g = s.lock();
    ASSERT_TRUE(delete_local_event(g.conn(), std::stoll(id)).ok());
  }
  n = s.import(two);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1);
  n = s.import(calendar_text(event_text("c", "New", "20240401T080000Z")));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(s.text("SELECT group_concat(uid, ',') FROM (SELECT uid FROM events ORDER BY uid)"),
            "b,c");
}

// A series exported with one moved meeting keeps the series at its first start and adds the
// moved occurrence; the answer counts the events stored, not the VEVENTs read.
TEST(IcsImport, ASeriesAndItsMovedOccurrenceAreBothStored) {
  const std::string series =
      event_text("weekly", "Weekly sync", "20240115T093000Z", "RRULE:FREQ=WEEKLY;COUNT=6\r\n");
  const std::string moved = event_text("weekly", "Weekly sync (moved)", "20240123T140000Z",
                                       "RECURRENCE-ID:20240122T093000Z\r\n");
  const std::string series_row = "weekly|Weekly sync|1705311000";
  const std::string moved_row =
      "weekly;RECURRENCE-ID=20240122T093000Z|Weekly sync (moved)|1706018400";
  struct Case {
    const char* what;
    std::string before;  // imported first, when not empty
    std::string dismissed;
    std::string text;
    std::int64_t count;
    std::string rows;  // uid|summary|start, by uid
  };
  const Case cases[] = {
      {"the series alone", "", "", series, 1, series_row},
      {"the series, then its occurrence", "", "", series + moved, 2,
       series_row + " / " + moved_row},
      {"the occurrence, then its series", "", "", moved + series, 2,
       series_row + " / " + moved_row},
      {"the occurrence alone, into an empty calendar", "", "", moved, 1, moved_row},
      {"the occurrence alone, after its series", series, "", moved, 1,
       series_row + " / " + moved_row},
      {"the same event twice: the later copy, counted once", "", "",
       event_text("a", "First", "20240115T093000Z") + event_text("a", "Second", "20240116T093000Z"),
       1, "a|Second|1705397400"},
      {"the series deleted before: its occurrence stays away too", "", "weekly", series + moved, 0,
       ""},
      {"the occurrence deleted before: the series comes", "",
       "weekly;RECURRENCE-ID=20240122T093000Z", series + moved, 1, series_row},
  };
  for (const auto& c : cases) {
    CalendarStore s;
    if (!c.dismissed.empty())
      s.exec("INSERT INTO dismissed_events (uid) VALUES (?1)", {c.dismissed});
    if (!c.before.empty()) {
      ASSERT_TRUE(s.import(calendar_text(c.before)).ok()) << c.what;
    }
    auto n = s.import(calendar_text(c.text));
    ASSERT_TRUE(n.ok()) << c.what;
    EXPECT_EQ(*n, c.count) << c.what;
    EXPECT_EQ(s.text("SELECT COALESCE(group_concat(r, ' / '), '') FROM (SELECT uid || '|' || "
                     "summary || '|' || start_ts AS r FROM events WHERE calendar_id = (SELECT id "
                     "FROM calendars WHERE url = 'durideda://imported') ORDER BY uid)"),
              c.rows)
        << c.what;
  }
}

// A write that fails ends the import; what was written before it stays.
TEST(IcsImport, FailureKeepsEarlierEvents) {
  CalendarStore s;
  s.exec(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON events WHEN NEW.uid = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto n = s.import(calendar_text(event_text("ok1", "x", "20240115T093000Z") +
                                  event_text("bad", "y", "20240116T093000Z") +
                                  event_text("ok2", "z", "20240117T093000Z")));
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(app_error_display(n.error()), "database error: refused");
  EXPECT_EQ(s.text("SELECT group_concat(uid) FROM events"), "ok1");
  // The store is usable afterwards: nothing was left open.
  auto g = s.lock();
  EXPECT_FALSE(g.conn().in_transaction());
}

}  // namespace
}  // namespace qd
