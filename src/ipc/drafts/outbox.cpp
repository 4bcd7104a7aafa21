/*
 * Holds messages that wait for their sending time in the `outbox` table. Scheduling adds a row as
 * 'pending', the list shows rows that are pending, failed or being sent, and cancelling removes a
 * row unless its sending has begun. The status is the only guard between cancelling and sending.
 */
#include "ipc/drafts/outbox.hpp"

#include "ipc/drafts/drafts.hpp"
#include "mail/mime/attachments_json.hpp"
#include "store/schema.hpp"

namespace qd {

// Stores the whole message, not a link to a draft, and keeps send_at as given without comparing it
// with the present time.
Result<std::int64_t> schedule_message(sql::Connection& c, const SendInput& in,
                                      std::int64_t send_at) {
  const std::string attachments = attachments_to_json(in.attachments);
  QD_TRY(ensure_outbox_table(c));
  QD_TRY(c.execute(
      "INSERT INTO outbox (account_id, to_addrs, cc, bcc, subject, body, html, in_reply_to, "
      "attachments_json, send_at, status) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,'pending')",
      {in.account_id, in.to, in.cc, in.bcc, in.subject, in.body, in.html, in.in_reply_to,
       attachments, send_at}));
  return c.last_insert_id();
}

Result<std::vector<OutboxDto>> list_outbox(sql::Connection& c) {
  QD_TRY(ensure_outbox_table(c));
  return c.query_map(
      "SELECT id, account_id, to_addrs, subject, send_at, status, error, attachments_json FROM "
      "outbox WHERE status IN ('pending','failed','sending') ORDER BY send_at ASC",
      {}, [](const sql::Row& r) -> Result<OutboxDto> {
        OutboxDto o;
        QD_TRY_ASSIGN(o.id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(o.account_id, r.get<std::int64_t>(1));
        QD_TRY_ASSIGN(o.to_addrs, r.get<std::string>(2));
        QD_TRY_ASSIGN(o.subject, r.get<std::string>(3));
        QD_TRY_ASSIGN(o.send_at, r.get<std::int64_t>(4));
        QD_TRY_ASSIGN(o.status, r.get<std::string>(5));
        QD_TRY_ASSIGN(o.error, r.get<std::optional<std::string>>(6));
        QD_TRY_ASSIGN(auto attachments, r.get<std::string>(7));
        o.attach_count = attachment_count(attachments);
        return o;
      });
}

Result<void> cancel_outbox(sql::Connection& c, std::int64_t id) {
  QD_TRY(ensure_outbox_table(c));
  // Test and delete are one statement, so the status cannot change between them. A row in
  // 'sending' stays, and the call still succeeds.
  QD_TRY(c.execute("DELETE FROM outbox WHERE id = ?1 AND status != 'sending'", {id}));
  return {};
}

OJson outbox_json(const std::vector<OutboxDto>& list) {
  return rec::write_record_list(list);
}

}  // namespace qd
