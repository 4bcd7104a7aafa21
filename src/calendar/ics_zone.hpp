#pragma once
// Time zones for calendar times: GLib's GTimeZone over the system's zone database (tzdata).
// A zone named in calendar text is looked up only when it is a plain zone name, so outside
// text never reaches GLib as a path or a rule string.
#include <glib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qd {

struct GTimeZoneUnref {
  void operator()(GTimeZone* z) const {
    if (z) g_time_zone_unref(z);
  }
};
using ZonePtr = std::shared_ptr<GTimeZone>;

// The computer's zone (TZ, else /etc/localtime; UTC when neither can be read).
ZonePtr local_time_zone();

// Letters, digits and "_+-/", not starting with "/", no empty part: "Europe/Paris",
// "Etc/GMT+5", "UTC".
bool is_plain_zone_name(std::string_view name);

// The zone of that name in the zone database; none for a name that is not plain or that the
// database does not know.
ZonePtr zone_by_name(std::string_view name);

// The one instant at which clocks in `zone` read `wall` (seconds since 1970-01-01 00:00 of
// that zone's wall clock); none when the reading is skipped (clocks go forward) or repeated
// (clocks go back).
std::optional<std::int64_t> wall_clock_instant(GTimeZone* zone, std::int64_t wall);

// What clocks in `zone` read at the instant (the inverse of wall_clock_instant); the instant
// itself without a zone.
std::int64_t wall_clock_reading(GTimeZone* zone, std::int64_t instant);

// The zones one reading of calendar text works with: the computer's zone (injectable) and
// the named zones met so far, looked up once each.
class IcsZones {
 public:
  explicit IcsZones(ZonePtr local = local_time_zone()) : local_(std::move(local)) {}
  GTimeZone* local() const { return local_.get(); }
  // The named zone, or the computer's zone for a name that is not plain or not known.
  GTimeZone* zone_for_tzid(std::string_view tzid);

 private:
  ZonePtr local_;
  std::map<std::string, ZonePtr, std::less<>> named_;
};

}  // namespace qd
