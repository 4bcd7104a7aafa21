/*
 * Appends spam verdicts and counts them, running the table's creation statement first each time so
 * that neither depends on an earlier set-up step.
 */
#include "messages/spam_feedback.hpp"

#include "store/schema.hpp"

namespace qd {

Result<void> ensure_spam_feedback_table(sql::Connection& c) {
  QD_TRY(c.execute(kSpamFeedbackTableSql));
  return {};
}

Result<void> record_spam_feedback(sql::Connection& c, const SpamFeedback& f) {
  QD_TRY(ensure_spam_feedback_table(c));
  // The values are bound, not pasted in, so quotes in a subject cannot change the statement.
  QD_TRY(c.execute(
      "INSERT INTO spam_feedback (account_id, folder, uid, message_id, from_addr, subject, "
      "verdict) VALUES (?1,?2,?3,?4,?5,?6,?7)",
      {f.account_id, f.folder, f.uid, f.message_id, f.from_addr, f.subject, f.verdict}));
  return {};
}

Result<std::int64_t> spam_feedback_count(sql::Connection& c) {
  QD_TRY(ensure_spam_feedback_table(c));
  return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM spam_feedback").value_or(0);
}

}  // namespace qd
