#include "calendar/ics_import.hpp"

#include <string_view>
#include <unordered_set>

#include "calendar/calendar_store.hpp"

namespace qd {

Result<std::int64_t> import_ics_events(sql::Connection& c, const std::vector<IcsEvent>& events) {
  // One transaction for speed only: a failing write still keeps what came before it, as the
  // import promises, because the transaction is committed on that path too.
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(const std::int64_t calendar_id,
                ensure_import_calendar(c, kImportedCalendarUrl, "Imported"));
  // A uid the file lists twice is one stored event: the count is of those.
  std::unordered_set<std::string_view> stored;
  for (const auto& e : events) {
    if (is_dismissed(c, e)) continue;
    auto up = store_ics_event(c, calendar_id, e, CopyRule::newer_copy);
    if (!up) {
      (void)tx.commit();
      return std::move(up).error();
    }
    if (*up == EventStored::written) stored.insert(e.uid);
    if (*up == EventStored::removed) stored.erase(e.uid);  // cancelled further down the file
  }
  QD_TRY(tx.commit());
  return static_cast<std::int64_t>(stored.size());
}

}  // namespace qd
