#include "worker/outbox_sender.hpp"

#include <optional>
#include <string_view>

#include "lib/debug_log.hpp"
#include "mail/mime/attachments_json.hpp"
#include "store/row_readers.hpp"
#include "store/schema.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

constexpr std::string_view kDueRowSql =
    "SELECT id, account_id, to_addrs, cc, bcc, subject, body, html, in_reply_to, "
    "attachments_json FROM outbox WHERE status='pending' AND send_at <= ?1 ORDER BY send_at ASC "
    "LIMIT 1 OFFSET ?2";

// Claims the next due row, pending -> sending. One row at a time, just before its send: a
// crash leaves only the row whose transfer may have begun in sending, the others pending.
// `skipped` counts the due rows that could not be read or claimed this cycle, left pending.
std::optional<DueOutboxRow> claim_next_due_row(Db& db, std::int64_t now, std::int64_t& skipped) {
  auto guard = db_lock(db);
  if (!guard) return std::nullopt;
  auto& c = guard->conn();
  if (!ensure_outbox_table(c)) return std::nullopt;
  for (;;) {
    auto due = due_outbox_rows(c, kDueRowSql, {now, skipped});
    if (due.empty()) {
      // An unreadable row is left out by the reader: look past it, if any is due there.
      auto left = c.query_column<std::int64_t>(
          "SELECT COUNT(*) FROM outbox WHERE status='pending' AND send_at <= ?1", {now});
      if (!left || left->empty() || (*left)[0] <= skipped) return std::nullopt;
      ++skipped;
      continue;
    }
    auto& row = due.front();
    auto changed =
        c.execute("UPDATE outbox SET status='sending' WHERE id=?1 AND status='pending'", {row.id});
    if (!changed) {
      debug_log("outbox: couldn't claim id=" + std::to_string(row.id) + " (" +
                app_error_display(changed.error()) + ") \xE2\x80\x94 not sending");
      ++skipped;
      continue;
    }
    if (*changed == 1) return std::move(row);
  }
}

void mark_failed(Db& db, std::int64_t id, const std::string& error) {
  auto guard = db_lock(db);
  if (!guard) return;  // stays sending; the next start shows it as interrupted
  (void)guard->conn().execute("UPDATE outbox SET status='failed', error=?2 WHERE id=?1",
                              {id, error});
}

void mark_sent(Db& db, const DueOutboxRow& row) {
  auto guard = db_lock(db);
  if (!guard) return;
  (void)guard->conn().execute("DELETE FROM outbox WHERE id=?1", {row.id});
  if (row.in_reply_to)
    (void)guard->conn().execute(
        "UPDATE messages SET answered = 1 WHERE account_id = ?1 AND message_id = ?2",
        {row.account_id, *row.in_reply_to});
}

Result<AccountRecord> load_account_locked(Db& db, std::int64_t id) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  return load_account(guard.conn(), id);
}

}  // namespace

rt::Task<bool> send_due_outbox(Db& db, Clock clock, SendFn send) {
  const std::int64_t now = clock.now_unix();
  std::int64_t skipped = 0;
  bool sent_any = false;
  while (auto row = claim_next_due_row(db, now, skipped)) {
    auto account = load_account_locked(db, row->account_id);
    if (!account) {
      mark_failed(db, row->id, app_error_display(account.error()));
      continue;
    }
    auto attachments = parse_attachments_json(row->attachments_json);
    if (!attachments) {
      // Sending without them would deliver a different message than the one scheduled.
      mark_failed(db, row->id, "attachments could not be read");
      continue;
    }
    SendInput in = *row;
    in.attachments = std::move(attachments).value();
    auto task = send(std::move(account).value(), std::move(in));
    auto result = co_await std::move(task);
    if (result) {
      sent_any = true;
      mark_sent(db, *row);
    } else {
      mark_failed(db, row->id, app_error_display(result.error()));
    }
  }
  co_return sent_any;
}

}  // namespace qd
