#include "integrations/gcal/gcal_records.hpp"

#include <charconv>
#include <climits>

#include "calendar/calendar_limits.hpp"
#include "lib/civil_time.hpp"

namespace qd::gcal {

namespace {

// A member that is present but not a string counts as absent.
std::optional<std::string> text_member(const Json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text_or(const Json& j, const char* key, std::string fallback) {
  auto v = text_member(j, key);
  return v ? std::move(*v) : std::move(fallback);
}

std::optional<std::int64_t> decimal(std::string_view s, bool signed_ok) {
  if (signed_ok && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (!signed_ok && v < 0) return std::nullopt;
  return v;
}

// "YYYY-MM-DD" split at "-" into exactly three decimal parts, the year a signed 32-bit
// number.
std::optional<std::int64_t> loose_date(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 3) return std::nullopt;
  const auto y = decimal(parts[0], true);
  const auto m = decimal(parts[1], false);
  const auto d = decimal(parts[2], false);
  if (!y || !m || !d || *y < INT_MIN || *y > INT_MAX || *m > 12 || *d > 31) return std::nullopt;
  if (!valid_civil_date(*y, static_cast<int>(*m), static_cast<int>(*d))) return std::nullopt;
  return days_from_civil(*y, static_cast<int>(*m), static_cast<int>(*d)) * 86400;
}

}  // namespace

std::vector<GcalCalendar> calendar_list_entries(const Json& items) {
  std::vector<GcalCalendar> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    auto id = text_member(item, "id");
    // The id addresses the calendar in later requests: never cut, so one past the limit is
    // not taken.
    if (!id || id->empty() || calendar_text(*id, kMaxEventUidBytes) != *id) continue;
    GcalCalendar c;
    c.id = std::move(*id);
    c.summary = calendar_text(text_or(item, "summary", ""), kMaxCalendarNameBytes);
    c.color = text_or(item, "backgroundColor", "#8AA00F");
    const std::string role = text_or(item, "accessRole", "reader");
    c.writable = role == "owner" || role == "writer";
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::int64_t> parse_gcal_event_time(const Json& when) {
  if (!when.is_object()) return std::nullopt;
  if (auto at = text_member(when, "dateTime")) return parse_rfc3339(*at);
  if (auto date = text_member(when, "date")) return parse_iso_date(*date);
  return std::nullopt;
}

std::string event_color_for(const std::string& id) {
  static constexpr std::pair<std::string_view, std::string_view> kColors[] = {
      {"1", "#7986CB"}, {"2", "#33B679"},  {"3", "#8E24AA"}, {"4", "#E67C73"},
      {"5", "#F6BF26"}, {"6", "#F4511E"},  {"7", "#039BE5"}, {"8", "#616161"},
      {"9", "#3F51B5"}, {"10", "#0B8043"}, {"11", "#D50000"}};
  for (const auto& [k, v] : kColors)
    if (k == id) return std::string(v);
  return {};
}

bool gcal_item_cancelled(const Json& item) {
  return item.is_object() && text_member(item, "status") == "cancelled";
}

std::string gcal_item_uid(const Json& item) {
  return item.is_object() ? calendar_uid(text_or(item, "id", "")) : std::string();
}

std::optional<GcalEvent> gcal_event_from_item(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  if (text_member(item, "status") == "cancelled") return std::nullopt;
  const Json none;
  const Json& start = item.contains("start") ? item["start"] : none;
  const Json& end = item.contains("end") ? item["end"] : none;
  const auto start_ts = parse_gcal_event_time(start);
  if (!start_ts) return std::nullopt;
  GcalEvent e;
  e.uid = calendar_uid(text_or(item, "id", ""));
  e.summary = calendar_line_text(text_or(item, "summary", "(no title)"), kMaxEventSummaryBytes);
  e.location = calendar_line_text(text_or(item, "location", ""), kMaxEventLocationBytes);
  e.etag = calendar_text(text_or(item, "etag", ""), kMaxEventUidBytes);
  e.description = calendar_text(text_or(item, "description", ""), kMaxEventDescriptionBytes);
  e.meet_url = calendar_text(text_or(item, "hangoutLink", ""), kMaxEventLocationBytes);
  e.event_color = event_color_for(text_or(item, "colorId", ""));
  e.start_ts = *start_ts;
  e.end_ts = mended_end(*start_ts, parse_gcal_event_time(end).value_or(*start_ts));
  const bool timed = start.contains("dateTime") && !start["dateTime"].is_null();
  e.all_day = !timed && text_member(start, "date").has_value();
  return e;
}

std::optional<std::int64_t> task_due_ts(const std::string& due) {
  if (auto at = parse_rfc3339(due)) return at;
  // The first 10 bytes, when they end on a character boundary.
  if (due.size() < 10 || (due.size() > 10 && (static_cast<unsigned char>(due[10]) & 0xC0) == 0x80))
    return std::nullopt;
  return loose_date(std::string_view(due).substr(0, 10));
}

std::optional<GcalTask> gcal_task_from_item(const Json& item) {
  const auto due = text_member(item, "due");
  if (!due) return std::nullopt;
  const auto due_ts = task_due_ts(*due);
  if (!due_ts) return std::nullopt;
  auto id = text_member(item, "id");
  if (!id || id->empty()) return std::nullopt;
  return GcalTask{
      calendar_uid(*id),
      calendar_line_text(text_or(item, "title", "(untitled task)"), kMaxEventSummaryBytes),
      *due_ts};
}

}  // namespace qd::gcal
