#include "calendar/ics_import.hpp"

#include "calendar/calendar_store.hpp"

namespace qd {

Result<std::int64_t> import_ics_events(sql::Connection& c, const std::vector<IcsEvent>& events) {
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
