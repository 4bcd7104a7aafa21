/*
 * Keeps spam verdicts on messages in one table, with a function to append a row and one to count
 * them. Both create the table first if it is absent, so they work in any order.
 */
#include "commands/messages/spam_feedback.hpp"

namespace qd {

Result<void> ensure_spam_feedback_table(sql::Connection& c) {
  QD_TRY(c.execute(R"SQL(CREATE TABLE IF NOT EXISTS spam_feedback (
  id          INTEGER PRIMARY KEY,
  account_id  INTEGER,
  folder      TEXT NOT NULL DEFAULT '',
  uid         INTEGER,
  message_id  TEXT,
  from_addr   TEXT NOT NULL DEFAULT '',
  subject     TEXT NOT NULL DEFAULT '',
  verdict     TEXT NOT NULL DEFAULT 'spam',
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL"));
  return {};
}

// No column but the id is unique, so repeated feedback on one message adds another row. The table
// fills in id and created_at.
Result<void> record_spam_feedback(sql::Connection& c, const SpamFeedback& f) {
  QD_TRY(ensure_spam_feedback_table(c));
  QD_TRY(c.execute(
      "INSERT INTO spam_feedback (account_id, folder, uid, message_id, from_addr, subject, "
      "verdict) VALUES (?1,?2,?3,?4,?5,?6,?7)",
      {f.account_id, f.folder, f.uid, f.message_id, f.from_addr, f.subject, f.verdict}));
  return {};
}

// A table that cannot be created is an error, but a failed count reads as 0.
Result<std::int64_t> spam_feedback_count(sql::Connection& c) {
  QD_TRY(ensure_spam_feedback_table(c));
  return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM spam_feedback").value_or(0);
}

}  // namespace qd
