/*
 * Stores and lists follow-ups, snoozed messages and mail rules. The follow-up list is worked out
 * from the answered inbox messages on each call, and the `followups` table only records which of
 * them were put off or dismissed. Snoozed messages have a table of their own, which the follow-up
 * list does not consult. Both tables name a message by account, folder and uid, the key that joins
 * them to `messages`.
 */
#include "ipc/followups/followup_commands.hpp"

#include <algorithm>

#include "lib/record_codecs.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// A snoozed message as its row holds it and as the page reads it; the list hands out its key
// as one value.
struct SnoozedRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::int64_t until_ts = 0;
  std::string subject;
  std::string from_name;
};

}  // namespace
}  // namespace qd

// This one description serves both for reading rows in list_snoozed and for writing JSON in
// snoozed_json, so a changed name here affects the query and the page alike.
QD_RECORD(qd::SnoozedRow, "SnoozedRow",
          {field("id", &SnoozedRow::id), field("account_id", &SnoozedRow::account_id),
           field("folder", &SnoozedRow::folder), field("uid", &SnoozedRow::uid),
           field("until_ts", &SnoozedRow::until_ts), field("subject", &SnoozedRow::subject),
           field("from_name", &SnoozedRow::from_name)})

namespace qd {

// Picks answered inbox messages whose sender has sent nothing newer to the inbox of that account.
// Age counts from the answer, or from the message's own date if no answer time is stored, and must
// lie between `days` and 180 days (15552000 / 86400), so 180 days or more gives an empty list. The
// sender test compares message dates, so of several messages from one address only the latest can
// appear. The outer ORDER BY repeats the inner one because IN keeps no order.
Result<std::vector<MessageDto>> list_followups(sql::Connection& c, std::optional<std::int64_t> days,
                                               std::optional<std::int64_t> limit) {
  // max(days, 1) days; clamped above so that the product stays a valid integer.
  const std::int64_t day_count =
      std::clamp<std::int64_t>(days.value_or(kDefaultFollowupDays), 1, INT64_MAX / kSecondsPerDay);
  // For example, 3 days give 259200 seconds, while 0 or a negative number is raised to 1 day,
  // 86400.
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

// Snoozing also clears an earlier dismissal, so the message can return to the list once until_ts
// has passed. A second snooze replaces the first time.
Result<void> snooze_followup(sql::Connection& c, const MessageKey& k, std::int64_t until_ts) {
  QD_TRY(c.execute(
      "INSERT INTO followups (account_id, folder, uid, snooze_until) VALUES (?1,?2,?3,?4) ON "
      "CONFLICT(account_id, folder, uid) DO UPDATE SET snooze_until=excluded.snooze_until, "
      "dismissed=0",
      {k.account_id, k.folder, k.uid, until_ts}));
  return {};
}

// Hides the message with no end date; snooze_until is left alone, as the dismissed flag is enough
// for list_followups. Only a later snooze_followup resets the flag here.
Result<void> dismiss_followup(sql::Connection& c, const MessageKey& k) {
  QD_TRY(
      c.execute("INSERT INTO followups (account_id, folder, uid, dismissed) VALUES (?1,?2,?3,1) ON "
                "CONFLICT(account_id, folder, uid) DO UPDATE SET dismissed=1",
                {k.account_id, k.folder, k.uid}));
  return {};
}

// If the message is already snoozed, only the time changes; the message_id stored first is kept.
Result<void> snooze_message(sql::Connection& c, const MessageKey& k,
                            const std::optional<std::string>& message_id, std::int64_t until_ts) {
  QD_TRY(
      c.execute("INSERT INTO snoozed (account_id, folder, uid, message_id, until_ts) VALUES "
                "(?1,?2,?3,?4,?5) ON CONFLICT(account_id, folder, uid) DO UPDATE SET "
                "until_ts=excluded.until_ts",
                {k.account_id, k.folder, k.uid, message_id, until_ts}));
  return {};
}

Result<void> unsnooze_message(sql::Connection& c, const MessageKey& k) {
  QD_TRY(c.execute("DELETE FROM snoozed WHERE account_id=?1 AND folder=?2 AND uid=?3",
                   {k.account_id, k.folder, k.uid}));
  return {};
}

// The LEFT JOIN keeps a snoozed row even when its message is not in `messages`; subject and name
// are then empty. An empty from_name falls back to the address, so the page has something to show.
Result<std::vector<SnoozedDto>> list_snoozed(sql::Connection& c) {
  QD_TRY_ASSIGN(
      auto rows,
      sql::query_records<SnoozedRow>(
          c,
          "SELECT s.id, s.account_id, s.folder, s.uid, s.until_ts, COALESCE(m.subject,'') AS "
          "subject, COALESCE(NULLIF(m.from_name,''), m.from_addr, '') AS from_name FROM snoozed s "
          "LEFT JOIN messages m ON m.account_id=s.account_id AND m.folder=s.folder AND "
          "m.uid=s.uid ORDER BY s.until_ts ASC"));
  std::vector<SnoozedDto> out;
  out.reserve(rows.size());
  for (SnoozedRow& r : rows)
    out.push_back({r.id,
                   {r.account_id, std::move(r.folder), r.uid},
                   r.until_ts,
                   std::move(r.subject),
                   std::move(r.from_name)});
  return out;
}

// Rules with equal sort_order follow in id order, which keeps the sequence stable between calls.
Result<std::vector<RuleRecord>> list_rules(sql::Connection& c) {
  return sql::query_records<RuleRecord>(
      c,
      "SELECT id, name, enabled, match_field, match_op, match_value, action FROM rules ORDER BY "
      "sort_order, id");
}

// As with drafts, an id selects the row to overwrite and its absence inserts a new one; the id is
// returned in both cases.
Result<std::int64_t> save_rule(sql::Connection& c, const RuleRecord& in) {
  const std::int64_t enabled = in.enabled ? 1 : 0;
  if (in.id) {
    QD_TRY(c.execute(
        "UPDATE rules SET name=?1, enabled=?2, match_field=?3, match_op=?4, match_value=?5, "
        "action=?6 WHERE id=?7",
        {in.name, enabled, in.match_field, in.match_op, in.match_value, in.action, *in.id}));
    return *in.id;
  }
  // sort_order is not written here, so a new rule gets the column's default, and rules that share
  // it are listed oldest id first.
  QD_TRY(c.execute(
      "INSERT INTO rules (name, enabled, match_field, match_op, match_value, action) VALUES "
      "(?1,?2,?3,?4,?5,?6)",
      {in.name, enabled, in.match_field, in.match_op, in.match_value, in.action}));
  return c.last_insert_id();
}

Result<void> delete_rule(sql::Connection& c, std::int64_t id) {
  QD_TRY(c.execute("DELETE FROM rules WHERE id=?1", {id}));
  return {};
}

// SnoozedDto nests the message key, so each entry is copied back into a SnoozedRow, giving the
// page account_id, folder and uid beside the other fields.
OJson snoozed_json(const std::vector<SnoozedDto>& list) {
  // Written flat, as the row holds it.
  std::vector<SnoozedRow> rows;
  rows.reserve(list.size());
  for (const SnoozedDto& s : list)
    rows.push_back(
        {s.id, s.key.account_id, s.key.folder, s.key.uid, s.until_ts, s.subject, s.from_name});
  return rec::write_record_list(rows);
}

OJson rules_json(const std::vector<RuleRecord>& list) {
  return rec::write_record_list(list);
}

}  // namespace qd
