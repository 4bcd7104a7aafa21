/*
 * Keeps at most one snooze per message key and reads the rows back joined to the stored messages.
 */
#include "messages/snoozes.hpp"

#include "store/row_record.hpp"

namespace qd {

Result<void> snooze_message(sql::Connection& c, const MessageKey& k,
                            const std::optional<std::string>& message_id, std::int64_t until_ts) {
  // The conflict target needs a unique index on exactly these three columns; SQLite refuses the
  // statement without one.
  QD_TRY(
      c.execute("INSERT INTO snoozed (account_id, folder, uid, message_id, until_ts) VALUES "
                "(?1,?2,?3,?4,?5) ON CONFLICT(account_id, folder, uid) DO UPDATE SET "
                "until_ts=excluded.until_ts",
                {k.account_id, k.folder, k.uid, message_id, until_ts}));
  return {};
}

Result<std::vector<SnoozedDto>> list_snoozed(sql::Connection& c) {
  // NULLIF turns a blank from_name into NULL, so that COALESCE moves on to from_addr.
  return sql::query_records<SnoozedDto>(
      c,
      "SELECT s.id, s.account_id, s.folder, s.uid, s.until_ts, COALESCE(m.subject,'') AS "
      "subject, COALESCE(NULLIF(m.from_name,''), m.from_addr, '') AS from_name FROM snoozed s "
      "LEFT JOIN messages m ON m.account_id=s.account_id AND m.folder=s.folder AND "
      "m.uid=s.uid ORDER BY s.until_ts ASC");
}

}  // namespace qd
