/*
 * Builds the to-do and price request lists from the messages table and maintains the side tables
 * that shape them. Side rows refer to a message by account, folder and uid, and the list queries
 * look them up by that key. Hiding, dismissing and classifying therefore change only side rows,
 * and the next list call shows the effect. Saved verdicts feed the price requests, while hidden
 * marks affect the to-do list alone.
 */
#include "todos/todos.hpp"

#include "store/row_record.hpp"

namespace qd {

namespace {

// Fills ?1, ?2 and ?3 in this order, so a statement that uses it must number account_id, folder
// and uid the same way.
sql::Params key_params(const MessageKey& k) {
  return {k.account_id, k.folder, k.uid};
}

}  // namespace

// The inner ORDER BY picks the rows that the limit keeps, with account_id and uid settling equal
// times at the cut; the outer one sorts again because IN carries no order. A row in snoozed hides
// its message whatever time it holds, so the message comes back only when that row is gone.
Result<std::vector<MessageDto>> list_todos(sql::Connection& c, std::optional<std::int64_t> limit,
                                           bool with_bodies) {
  // The ids are chosen and sorted first: sorting whole rows would carry every unread body
  // through the sort.
  return message_rows(
      c,
      std::string("SELECT ") + (with_bodies ? kMessageColumns : kMessageColumnsWithoutBodies) +
          " FROM messages WHERE id IN (SELECT id FROM messages WHERE folder = 'INBOX' AND seen = "
          "0 AND answered = 0 AND NOT EXISTS (SELECT 1 FROM snoozed s WHERE s.account_id = "
          "messages.account_id AND s.folder = messages.folder AND s.uid = messages.uid) AND NOT "
          "EXISTS (SELECT 1 FROM todo_hidden h WHERE h.account_id = messages.account_id AND "
          "h.folder = messages.folder AND h.uid = messages.uid) ORDER BY date_ts DESC, "
          "account_id, uid LIMIT ?1) "
          "ORDER BY messages.date_ts DESC",
      {limit.value_or(kDefaultTodoLimit)});
}

// The insert leaves created_at to the table's own default. Defaults don't apply to an update, so
// the conflict branch sets the time itself.
Result<void> save_auto_draft(sql::Connection& c, const MessageKey& k,
                             const std::optional<std::string>& message_id,
                             const std::string& draft_text) {
  QD_TRY(
      c.execute("INSERT INTO auto_drafts (account_id, folder, uid, message_id, draft_text) VALUES "
                "(?1,?2,?3,?4,?5) ON CONFLICT(account_id, folder, uid) DO UPDATE SET "
                "draft_text=excluded.draft_text, created_at=strftime('%s','now')",
                {k.account_id, k.folder, k.uid, message_id, draft_text}));
  return {};
}

// Sorted by the last save, not the first, since saving a draft again renews created_at.
Result<std::vector<AutoDraftDto>> list_auto_drafts(sql::Connection& c) {
  return sql::query_records<AutoDraftDto>(
      c,
      "SELECT account_id, folder, uid, draft_text, created_at FROM auto_drafts ORDER BY "
      "created_at DESC");
}

// Deleting a draft that doesn't exist matches no row, which SQL doesn't count as an error.
Result<void> delete_auto_draft(sql::Connection& c, const MessageKey& k) {
  QD_TRY(c.execute("DELETE FROM auto_drafts WHERE account_id=?1 AND folder=?2 AND uid=?3",
                   key_params(k)));
  return {};
}

// Because the conflict branch doesn't touch dismissed, a message dismissed as "buyer", classed
// otherwise and then "buyer" again still stays out of list_price_requests.
Result<void> save_email_class(sql::Connection& c, const MessageKey& k,
                              const std::optional<std::string>& message_id,
                              const std::string& verdict, const std::string& reason) {
  QD_TRY(c.execute(
      "INSERT INTO email_class (account_id, folder, uid, message_id, verdict, reason) VALUES "
      "(?1,?2,?3,?4,?5,?6) ON CONFLICT(account_id, folder, uid) DO UPDATE SET "
      "verdict=excluded.verdict, reason=excluded.reason, created_at=strftime('%s','now')",
      {k.account_id, k.folder, k.uid, message_id, verdict, reason}));
  return {};
}

// Reads the verdicts alone: dismissed ones and those of answered messages are included, in no set
// order.
Result<std::vector<EmailVerdictDto>> list_email_verdicts(sql::Connection& c) {
  return sql::query_records<EmailVerdictDto>(
      c, "SELECT account_id, folder, uid, verdict FROM email_class");
}

Result<std::vector<MessageDto>> list_price_requests(sql::Connection& c,
                                                    std::optional<std::int64_t> limit) {
  return message_rows(
      c,
      std::string("SELECT ") + kMessageColumns +
          " FROM messages WHERE answered = 0 AND EXISTS (SELECT 1 FROM email_class c WHERE "
          "c.account_id = messages.account_id AND c.folder = messages.folder AND c.uid = "
          "messages.uid AND c.verdict = 'buyer' AND c.dismissed = 0) ORDER BY messages.date_ts "
          "DESC "
          "LIMIT ?1",
      {limit.value_or(kDefaultPriceRequestLimit)});
}

// An update, not an upsert: a message without a verdict gets no row, so dismissing it leaves no
// mark for a verdict saved later.
Result<void> dismiss_price_request(sql::Connection& c, const MessageKey& k) {
  QD_TRY(
      c.execute("UPDATE email_class SET dismissed=1 WHERE account_id=?1 AND folder=?2 AND "
                "uid=?3",
                key_params(k)));
  return {};
}

// OR IGNORE skips rows that break a uniqueness, NOT NULL or CHECK rule without an error, so
// success doesn't prove that a row was added.
Result<void> hide_from_todo(sql::Connection& c, const MessageKey& k,
                            const std::optional<std::string>& message_id) {
  QD_TRY(
      c.execute("INSERT OR IGNORE INTO todo_hidden (account_id, folder, uid, message_id) VALUES "
                "(?1,?2,?3,?4)",
                {k.account_id, k.folder, k.uid, message_id}));
  return {};
}

// The message returns to the list only if it is still unread, unanswered and not snoozed, as
// list_todos tests those on each call.
Result<void> unhide_from_todo(sql::Connection& c, const MessageKey& k) {
  QD_TRY(c.execute("DELETE FROM todo_hidden WHERE account_id=?1 AND folder=?2 AND uid=?3",
                   key_params(k)));
  return {};
}

// Returns the marks as stored, without checking that their messages still exist or would otherwise
// be to-dos.
Result<std::vector<MessageKey>> list_todo_hidden(sql::Connection& c) {
  return sql::query_records<MessageKey>(c, "SELECT account_id, folder, uid FROM todo_hidden");
}

}  // namespace qd
