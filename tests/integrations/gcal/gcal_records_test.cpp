// Reading Google's calendar-list, event and task items into the records the store phase
// writes.
#include "integrations/gcal/gcal_records.hpp"

#include <gtest/gtest.h>

namespace qd::gcal {
namespace {

// Midnight UTC, 20151 days of 86400 s after the epoch. Expected times are written as offsets from
// it, and bare dates must be read as UTC midnight.
constexpr std::int64_t k20250304 = 1741046400;

TEST(GcalRecords, CalendarListEntries) {
  const auto items = Json::parse(R"([
    {"id": "me@example.com", "summary": "Me", "backgroundColor": "#112233", "accessRole": "owner"},
    {"summary": "no id"},
    {"id": "", "summary": "empty id"},
    {"id": "team", "accessRole": "writer", "backgroundColor": 5},
    {"id": "holidays", "accessRole": "reader"},
    {"id": "shared", "accessRole": "Owner"}
  ])");
  // The entries with a missing or empty id are dropped, so six items give four records and the
  // indexes shift: "team" is cals[1], "holidays" cals[2] and "shared" cals[3].
  const auto cals = calendar_list_entries(items);
  ASSERT_EQ(cals.size(), 4u);
  EXPECT_EQ(cals[0].id, "me@example.com");
  EXPECT_EQ(cals[0].summary, "Me");
  EXPECT_EQ(cals[0].color, "#112233");
  EXPECT_TRUE(cals[0].writable);
  EXPECT_EQ(cals[1].summary, "");
  EXPECT_EQ(cals[1].color, "#8AA00F");  // not a string counts as absent
  EXPECT_TRUE(cals[1].writable);
  EXPECT_FALSE(cals[2].writable);
  EXPECT_FALSE(cals[3].writable);  // roles compare exactly
  // Input that is not an array gives an empty list and no exception.
  EXPECT_TRUE(calendar_list_entries(Json::object()).empty());
}

TEST(GcalRecords, EventItems) {
  struct Case {
    const char* item;
    bool kept;
    std::int64_t start, end;
    bool all_day;
  };
  // In "a", 10:00 at +01:00 is 09:00 UTC, hence 9 * 3600. In "b" a missing end takes the start's
  // value. In "c" a null dateTime counts as absent, so the date is used. In "g" the date lacks its
  // leading zeros and the item is dropped.
  const Case cases[] = {
      {R"({"id":"a","start":{"dateTime":"2025-03-04T10:00:00+01:00"},
          "end":{"dateTime":"2025-03-04T11:00:00+01:00"}})",
       true, k20250304 + 9 * 3600, k20250304 + 10 * 3600, false},
      {R"({"id":"b","start":{"date":"2025-03-04"}})", true, k20250304, k20250304, true},
      {R"({"id":"c","start":{"dateTime":null,"date":"2025-03-04"},"end":{"date":"2025-03-05"}})",
       true, k20250304, k20250304 + 86400, true},
      // An unreadable dateTime is not replaced by the date.
      {R"({"id":"d","start":{"dateTime":"soon","date":"2025-03-04"}})", false, 0, 0, false},
      {R"({"id":"e","status":"cancelled","start":{"date":"2025-03-04"}})", false, 0, 0, false},
      {R"({"id":"f","end":{"date":"2025-03-04"}})", false, 0, 0, false},
      {R"({"id":"g","start":{"date":"2025-3-4"}})", false, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto e = gcal_event_from_item(Json::parse(c.item));
    ASSERT_EQ(e.has_value(), c.kept) << c.item;
    if (!e) continue;
    EXPECT_EQ(e->start_ts, c.start) << c.item;
    EXPECT_EQ(e->end_ts, c.end) << c.item;
    EXPECT_EQ(e->all_day, c.all_day) << c.item;
  }
  // An event without an id is kept with an empty uid, whereas a task without one is dropped. The
  // etag keeps its inner quotes, which are part of the value.
  const auto e = gcal_event_from_item(Json::parse(
      R"({"start":{"date":"2025-03-04"},"colorId":"10","hangoutLink":"https://meet/x",
          "etag":"\"1\"","location":"Room","description":"D"})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->uid, "");
  EXPECT_EQ(e->summary, "(no title)");
  EXPECT_EQ(e->event_color, "#0B8043");
  EXPECT_EQ(e->meet_url, "https://meet/x");
  EXPECT_EQ(e->etag, "\"1\"");
  // Title and place are one line without control characters; the description keeps its lines.
  const auto odd = gcal_event_from_item(Json::parse(
      R"({"id":"h","start":{"date":"2025-03-04"},"summary":"\u001b[2JPlan\nB\u007f",
          "location":"Hall\t3\u2028East","description":"one\ntwo"})"));
  ASSERT_TRUE(odd);
  // Escape and delete characters vanish while the newline becomes a space, so "[2J" stays behind
  // as plain text. In the location, the tab and U+2028 become spaces too.
  EXPECT_EQ(odd->summary, "[2JPlan B");
  EXPECT_EQ(odd->location, "Hall 3 East");
  EXPECT_EQ(odd->description, "one\ntwo");
  // Ids are matched as exact text: " 1" finds no colour although "1" does, and an unknown id gives
  // an empty string.
  for (const char* id : {"12", "", "0", " 1"}) EXPECT_EQ(event_color_for(id), "") << id;
  EXPECT_EQ(event_color_for("1"), "#7986CB");
}

TEST(GcalRecords, TaskDueDates) {
  struct Case {
    const char* due;
    std::optional<std::int64_t> at;
  };
  // Just the first 10 bytes are read, so a time or other text after the date does no harm.
  // "+2025-03-04" is cut to "+2025-03-0". Month 13 and 30 February have the right shape but are no
  // real dates. The last case cuts a two-byte character in half, which must give no value.
  const Case cases[] = {
      {"2025-03-04T00:00:00.000Z", k20250304},
      {"2025-03-04", k20250304},
      {"2025-03-04 and more", k20250304},
      {"+2025-03-04", std::nullopt},  // cut at 10 bytes: day 0
      {"2025-13-04", std::nullopt},
      {"2025-02-30", std::nullopt},
      {"2025-03", std::nullopt},
      {"2025-03-0\xC3\xA9", std::nullopt},  // byte 10 inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(task_due_ts(c.due), c.at) << c.due;

  const auto t = gcal_task_from_item(Json::parse(R"({"id":"t1","due":"2025-03-04"})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "(untitled task)");
  // A task needs both a due date and a non-empty string id; a number such as 7 is not converted.
  EXPECT_FALSE(gcal_task_from_item(Json::parse(R"({"id":"t1"})")));
  EXPECT_FALSE(gcal_task_from_item(Json::parse(R"({"id":"","due":"2025-03-04"})")));
  EXPECT_FALSE(gcal_task_from_item(Json::parse(R"({"id":7,"due":"2025-03-04"})")));
}

}  // namespace
}  // namespace qd::gcal
