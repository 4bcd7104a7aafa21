#include "calendar/ics_import.hpp"

#include "calendar/calendar_store.hpp"
#include "calendar/ics_events.hpp"

namespace qd {

Result<std::int64_t> import_ics(Db& db, std::string_view content, IcsZones& zones) {
  const std::vector<IcsEvent> events = parse_ics_events(content, zones);

  QD_TRY_ASSIGN(auto guard, db_lock(db));
  sql::Connection& c = guard.conn();
  // One transaction for speed only: a failing write still keeps what came before it, as the
  // import promises, because the transaction is committed on that path too.
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(const std::int64_t calendar_id,
                ensure_import_calendar(c, kImportedCalendarUrl, "Imported"));
  std::int64_t written = 0;
  for (const auto& e : events) {
    if (is_dismissed(c, e.uid)) continue;
    if (auto up = upsert_event(c, calendar_id, e); !up) {
      (void)tx.commit();
      return std::move(up).error();
    }
    ++written;
  }
  QD_TRY(tx.commit());
  return written;
}

}  // namespace qd
