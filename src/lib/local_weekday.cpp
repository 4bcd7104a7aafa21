/*
 * Turns a Unix time into a weekday number by choosing a GLib time zone, converting the UTC moment
 * into it and renumbering GLib's day.
 */
#include "lib/local_weekday.hpp"

#include <glib.h>

#include <cstdlib>
#include <memory>

#include "lib/debug_log.hpp"

namespace qd {

namespace {

// The deleters drop one GLib reference, so each return path below releases what it holds.
struct TzFree {
  void operator()(GTimeZone* z) const { g_time_zone_unref(z); }
};
struct DtFree {
  void operator()(GDateTime* d) const { g_date_time_unref(d); }
};

std::unique_ptr<GTimeZone, TzFree> zone_for(const std::string& zone) {
  std::string id = zone;
  if (id.empty()) {
    const char* tz = std::getenv("TZ");
    if (!tz || !*tz) return std::unique_ptr<GTimeZone, TzFree>(g_time_zone_new_local());
    // POSIX allows a leading colon in TZ; ":Europe/Paris" is looked up as "Europe/Paris".
    id = tz[0] == ':' ? tz + 1 : tz;
  }
  if (GTimeZone* z = g_time_zone_new_identifier(id.c_str()))
    return std::unique_ptr<GTimeZone, TzFree>(z);
  debug_log_dedup("time_zone", "time zone \"" + id + "\" is not in the zone database; using UTC");
  return std::unique_ptr<GTimeZone, TzFree>(g_time_zone_new_utc());
}

}  // namespace

int local_weekday(std::int64_t unix_seconds, const std::string& zone) {
  auto tz = zone_for(zone);
  std::unique_ptr<GDateTime, DtFree> utc(g_date_time_new_from_unix_utc(unix_seconds));
  // GLib gives null for a moment outside the years 1 to 9999.
  if (!utc) return 0;
  std::unique_ptr<GDateTime, DtFree> local(g_date_time_to_timezone(utc.get(), tz.get()));
  if (!local) return 0;
  // The remainder turns Sunday's 7 into 0 and leaves 1 to 6 alone.
  return g_date_time_get_day_of_week(local.get()) % 7;  // GLib: 1 Monday .. 7 Sunday
}

}  // namespace qd
