/*
 * Keeps the queue of messages waiting to be sent: schedule_message checks a message and inserts it
 * as pending, list_outbox reads the queue back for the page, and cancel_outbox removes a row that
 * is not being sent. Each row holds its own attachments as text, apart from any draft's files. The
 * status column decides which rows are listed and which can be cancelled.
 */
#include "messages/outbox.hpp"

#include "mail/mime/attachments_json.hpp"
#include "mail/mime/outgoing_check.hpp"
#include "messages/drafts.hpp"
#include "store/row_record.hpp"
#include "store/schema.hpp"

namespace qd {
namespace {

// An outbox row as the list reads it: the stored attachments, which the page sees counted.
struct OutboxRow : OutboxDto {
  std::string attachments_json;
};

}  // namespace
}  // namespace qd

// Has no attach_count, since the query selects no such column; list_outbox fills it in.
QD_RECORD(qd::OutboxRow, "OutboxRow",
          {field("id", &OutboxRow::id), field("account_id", &OutboxRow::account_id),
           field("to_addrs", &OutboxRow::to_addrs), field("subject", &OutboxRow::subject),
           field("send_at", &OutboxRow::send_at), field("status", &OutboxRow::status),
           field("error", &OutboxRow::error),
           field("attachments_json", &OutboxRow::attachments_json)})

namespace qd {

Result<std::int64_t> schedule_message(sql::Connection& c, const SendInput& in,
                                      std::int64_t send_at) {
  // Refused as a direct send is, so the row never waits in the queue only to fail there.
  auto sender = c.query_row("SELECT name FROM accounts WHERE id=?1", {in.account_id},
                            [](const sql::Row& r) { return r.get<std::string>(0); });
  // If the name look-up fails, as for an unknown account, the check still runs with an empty
  // sender name.
  QD_TRY(check_outgoing_addresses(in, sender ? *sender : std::string()));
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
  QD_TRY_ASSIGN(auto rows,
                sql::query_records<OutboxRow>(
                    c,
                    "SELECT id, account_id, to_addrs, subject, send_at, status, error, "
                    "attachments_json FROM outbox WHERE status IN ('pending','failed','sending') "
                    "ORDER BY send_at ASC"));
  std::vector<OutboxDto> out;
  out.reserve(rows.size());
  for (OutboxRow& r : rows) {
    // Counted from the text, where one that does not parse gives 0. The move below then takes only
    // the OutboxDto part, so the attachment data never reaches the page.
    r.attach_count = attachment_count(r.attachments_json);
    out.push_back(std::move(static_cast<OutboxDto&>(r)));
  }
  return out;
}

Result<void> cancel_outbox(sql::Connection& c, std::int64_t id) {
  QD_TRY(ensure_outbox_table(c));
  // The status test sits inside the DELETE, so the row cannot change to 'sending' between a check
  // and the removal. Success does not prove that a row went: an unknown id or one being sent also
  // returns without error.
  QD_TRY(c.execute("DELETE FROM outbox WHERE id = ?1 AND status != 'sending'", {id}));
  return {};
}

OJson outbox_json(const std::vector<OutboxDto>& list) {
  return rec::write_record_list(list);
}

}  // namespace qd
