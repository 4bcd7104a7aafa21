/*
 * Turns wall-clock readings into instants and back with GLib's zone data. A zone named in calendar
 * text must pass a character check before GLib is asked for it, and IcsZones keeps the answer for
 * later lookups. The raw pointers it hands out are borrowed: they stay valid while the IcsZones
 * object, or another ZonePtr to the same zone, lives.
 */
#include "calendar/ics_zone.hpp"

namespace qd {

namespace {

ZonePtr own(GTimeZone* z) {
  return ZonePtr(z, GTimeZoneUnref{});
}

bool plain_zone_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '-' || c == '/';
}

}  // namespace

ZonePtr local_time_zone() {
  return own(g_time_zone_new_local());
}

bool is_plain_zone_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  if (name.find("//") != std::string_view::npos) return false;
  for (char c : name)
    if (!plain_zone_char(c)) return false;
  return true;
}

ZonePtr zone_by_name(std::string_view name) {
  if (!is_plain_zone_name(name)) return nullptr;
  // The view may lack a terminating NUL, which c_str() supplies.
  const std::string id(name);
  // NULL for a name the database does not hold (GLib 2.68 and later).
  return own(g_time_zone_new_identifier(id.c_str()));
}

std::optional<std::int64_t> wall_clock_instant(GTimeZone* zone, std::int64_t wall) {
  if (!zone) return std::nullopt;
  // Standard and daylight readings agree on one interval unless the reading is repeated;
  // both fail in a gap.
  const gint standard = g_time_zone_find_interval(zone, G_TIME_TYPE_STANDARD, wall);
  const gint daylight = g_time_zone_find_interval(zone, G_TIME_TYPE_DAYLIGHT, wall);
  if (standard < 0 || daylight < 0) return std::nullopt;
  const std::int64_t a = wall - g_time_zone_get_offset(zone, standard);
  const std::int64_t b = wall - g_time_zone_get_offset(zone, daylight);
  // With offsets 3600 and 7200 in a repeated hour, a is 3600 greater than b, so neither is chosen.
  if (a != b) return std::nullopt;
  return a;
}

std::int64_t wall_clock_reading(GTimeZone* zone, std::int64_t instant) {
  if (!zone) return instant;
  const gint interval = g_time_zone_find_interval(zone, G_TIME_TYPE_UNIVERSAL, instant);
  if (interval < 0) return instant;
  return instant + g_time_zone_get_offset(zone, interval);
}

GTimeZone* IcsZones::zone_for_tzid(std::string_view tzid) {
  auto it = named_.find(tzid);
  // A failed lookup is kept as null, so an unknown name isn't searched for again.
  if (it == named_.end()) it = named_.emplace(std::string(tzid), zone_by_name(tzid)).first;
  return it->second ? it->second.get() : local();
}

}  // namespace qd
