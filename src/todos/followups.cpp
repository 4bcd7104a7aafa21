/*
 * Lists answered inbox mail that has had no newer message from its sender, and stores the marks
 * that keep a message off that list. The marks sit in the followups table, one row per account,
 * folder and uid. Snooze and dismiss write that row and the list query checks it against the
 * current time.
 */
#include "todos/followups.hpp"

#include <algorithm>

#include "store/row_record.hpp"

namespace qd {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

}  // namespace

// Age runs from answered_at, or from date_ts where that is NULL, but a newer message from the
// sender is judged by date_ts alone. The inner ORDER BY decides which ids the limit keeps; the
// outer one is needed because IN carries no order.
Result<std::vector<MessageDto>> list_followups(sql::Connection& c, std::optional<std::int64_t> days,
                                               std::optional<std::int64_t> limit) {
  // max(days, 1) days; clamped above so that the product stays a valid integer.
  const std::int64_t day_count =
      std::clamp<std::int64_t>(days.value_or(kDefaultFollowupDays), 1, INT64_MAX / kSecondsPerDay);
  // Without days this is 15 * 86400 = 1296000 seconds; 0 or a negative number counts as one day.
  // From 180 days on, the query's fixed bound of 15552000 seconds leaves no room and the list is
  // empty.
  const std::int64_t age = day_count * kSecondsPerDay;
  // The ids are chosen first, from index columns only; whole rows are read for those alone.
  // Equal times keep id order.
  return message_rows(
      c,
      std::string("SELECT ") + kMessageColumns +
          " FROM messages WHERE id IN (SELECT m.id FROM messages m WHERE m.folder='INBOX' AND "
          "m.answered=1 AND m.from_addr IS NOT NULL "
          "AND m.from_addr<>'' AND COALESCE(m.answered_at, m.date_ts) < (strftime('%s','now') - "
          "?1) AND COALESCE(m.answered_at, m.date_ts) > (strftime('%s','now') - 15552000) AND "
          "NOT EXISTS (SELECT 1 FROM messages n WHERE n.account_id=m.account_id AND "
          "n.folder='INBOX' AND n.from_addr=m.from_addr AND n.date_ts > m.date_ts) AND NOT "
          "EXISTS (SELECT 1 FROM followups f WHERE f.account_id=m.account_id AND "
          "f.folder=m.folder AND f.uid=m.uid AND (f.dismissed=1 OR f.snooze_until > "
          "strftime('%s','now'))) ORDER BY COALESCE(m.answered_at, m.date_ts) DESC, m.id LIMIT ?2) "
          "ORDER BY COALESCE(messages.answered_at, messages.date_ts) DESC, messages.id",
      {age, limit.value_or(kDefaultFollowupLimit)});
}

// until_ts is in Unix seconds, as the list compares it with strftime('%s'). Once that time passes
// the row remains but no longer hides the message.
Result<void> snooze_followup(sql::Connection& c, const MessageKey& k, std::int64_t until_ts) {
  QD_TRY(c.execute(
      "INSERT INTO followups (account_id, folder, uid, snooze_until) VALUES (?1,?2,?3,?4) ON "
      "CONFLICT(account_id, folder, uid) DO UPDATE SET snooze_until=excluded.snooze_until, "
      "dismissed=0",
      {k.account_id, k.folder, k.uid, until_ts}));
  return {};
}

// Leaves a stored snooze_until as it is. The list tests the two marks separately, so a dismissed
// message stays away after its snooze has run out.
Result<void> dismiss_followup(sql::Connection& c, const MessageKey& k) {
  QD_TRY(
      c.execute("INSERT INTO followups (account_id, folder, uid, dismissed) VALUES (?1,?2,?3,1) ON "
                "CONFLICT(account_id, folder, uid) DO UPDATE SET dismissed=1",
                {k.account_id, k.folder, k.uid}));
  return {};
}

}  // namespace qd
