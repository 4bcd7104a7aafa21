#include "integrations/gcal/gcal_time.hpp"

#include <cstdio>

#include "lib/civil_time.hpp"

namespace qd::gcal {

namespace {

Result<CivilTime> writable(std::int64_t t) {
  const CivilTime c = civil_from_unix(t);
  if (c.year < 0 || c.year > 9999)
    return AppError::calendar("timestamp " + std::to_string(t) + " is out of range");
  return c;
}

}  // namespace

Result<std::string> ts_to_rfc3339_utc(std::int64_t t) {
  QD_TRY_ASSIGN(const CivilTime c, writable(t));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  return std::string(buf);
}

Result<std::string> ts_to_date_utc(std::int64_t t) {
  QD_TRY_ASSIGN(const CivilTime c, writable(t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(c.year), c.month, c.day);
  return std::string(buf);
}

}  // namespace qd::gcal
