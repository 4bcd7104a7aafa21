#pragma once
// An ICS file the user imports: its events go into the read-only "Imported" calendar.
#include <cstdint>
#include <string_view>

#include "calendar/ics_zone.hpp"
#include "lib/result.hpp"
#include "store/db.hpp"

namespace qd {

// Reads the text (before taking the store lock), creates or touches the Imported calendar
// and writes every event whose uid was not dismissed; returns how many were written. The
// same text imported again updates the same rows; events missing from a later import stay.
// A failing write ends the import and keeps the events written before it.
Result<std::int64_t> import_ics(Db& db, std::string_view content, IcsZones& zones);

}  // namespace qd
