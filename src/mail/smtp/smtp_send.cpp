/*
 * Takes a composed message through address check, MIME build, recipient choice, password lookup
 * and SMTP transfer, then hands its bytes over to be filed in Sent. send_message wraps that path
 * for the command: it loads the account, logs, awaits smtp_send and marks the answered message. Up
 * to the transfer a failure ends the send with an error; after it the Message-ID comes back
 * whatever happens to the copy, because a reported error could lead to the mail being sent twice.
 * The copy takes one of three routes: the caller's own function, a row kept in the store, or a
 * detached IMAP task.
 */
#include "mail/smtp/smtp_send.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>

#include "lib/ascii_text.hpp"
#include "lib/debug_log.hpp"
#include "lib/text_trim.hpp"
#include "mail/account/mail_credentials.hpp"
#include "mail/mime/header_recipients.hpp"
#include "mail/mime/outgoing_check.hpp"
#include "mail/smtp/recipients.hpp"
#include "mail/smtp/sent_copies.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// The guard ends with this function, so the store is not left locked while the caller awaits the
// send.
Result<AccountRecord> load_account_locked(Db& db, std::int64_t id) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  return load_account(guard.conn(), id);
}

// The condition names only account and Message-ID, so several rows sharing them are all marked,
// and finding none is not an error.
Result<void> mark_answered(Db& db, std::int64_t account_id, const std::string& message_id) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  (void)guard.conn().execute(
      "UPDATE messages SET answered = 1, answered_at = strftime('%s','now') WHERE account_id = "
      "?1 AND message_id = ?2",
      {account_id, message_id});
  return {};
}

// Bcc shows up only as yes or no, which keeps the hidden addresses out of the log.
std::string intro_line(const AccountRecord& a, const SendInput& in) {
  std::uint64_t decoded = 0;
  // Four base64 characters carry three bytes: 8192 characters count as 6144 bytes, logged as 6 KB.
  // Padding is counted too, hence the "~".
  for (const auto& att : in.attachments) decoded += 3 * att.data_b64.size() / 4;
  return "send_message[" + std::to_string(in.account_id) + "]: to='" + in.to +
         "' cc=" + (in.cc ? *in.cc : "-") + " bcc=" + (in.bcc ? "yes" : "no") +
         " html=" + (in.html ? "true" : "false") +
         " attachments=" + std::to_string(in.attachments.size()) + " (~" +
         std::to_string(decoded / 1024) + " KB decoded) via " + a.smtp_host + ":" +
         std::to_string(a.smtp_port);
}

}  // namespace

// `sent_copy` stays empty here, so smtp_send goes on to the store route whenever the context has a
// store. Timeouts and the implicit TLS ports keep their defaults.
SmtpDeps smtp_deps_for(const TaskContext& ctx) {
  SmtpDeps d;
  d.credentials = ctx.credentials;
  d.mime.clock = ctx.clock;
  d.db = ctx.db;
  return d;
}

bool sent_copy_wanted(const AccountRecord& a) {
  // The space between the two names stops a match from running across the end of one and the start
  // of the other.
  const std::string hosts = ascii_lowered(a.imap_host + " " + a.smtp_host);
  return hosts.find("gmail") == std::string::npos && hosts.find("google") == std::string::npos;
}

// Unlike file_copy_on, this appends without first looking for the Message-ID, so calling it twice
// for one message can file it twice.
rt::Task<Result<void>> file_sent_copy(AccountRecord account, std::shared_ptr<CredentialStore> creds,
                                      std::shared_ptr<const std::string> bytes,
                                      imap::ClientLimits limits) {
  auto open = open_sent_folder(std::move(account), std::move(creds), limits);
  auto sent = co_await std::move(open);
  if (!sent) co_return std::move(sent).error();
  auto append = sent->first->append(sent->second, *bytes, {imap::Flag::Seen});
  auto appended = co_await std::move(append);
  // The logout runs after a failed append too, and its own outcome is ignored: the append alone
  // decides the result.
  auto logout = sent->first->logout();
  co_await std::move(logout);
  co_return appended;
}

void append_to_sent(AccountRecord account, std::shared_ptr<const std::string> bytes,
                    std::shared_ptr<CredentialStore> creds) {
  if (!sent_copy_wanted(account)) return;
  // The lambda captures nothing and takes all it needs as parameters. Those are kept in the
  // coroutine's frame, whereas captures would die with the lambda when append_to_sent returns,
  // while the task may still be running.
  auto copy = [](AccountRecord a, std::shared_ptr<CredentialStore> c,
                 std::shared_ptr<const std::string> b) -> rt::Task<void> {
    // `c` is let go only after the last step, the logout included: whoever shares the store
    // can tell from its references that no copy is still running.
    auto task = file_sent_copy(std::move(a), c, std::move(b));
    (void)co_await std::move(task);  // a lost copy is not the sender's concern
  };
  rt::spawn(copy(std::move(account), std::move(creds), std::move(bytes)));
}

rt::Task<Result<std::string>> smtp_send(SmtpDeps deps, AccountRecord account, SendInput input) {
  // Repeated here although send_message has checked already, since smtp_send and smtp_send_only
  // can be called directly.
  if (auto ok = check_outgoing_addresses(input, account.name); !ok) {
    co_return std::move(ok).error();
  }
  auto built = build_mime_message({account.name, account.email}, input, deps.mime);
  if (!built) co_return AppError::smtp(built.error().text);
  // Shared, not copied: the transfer and the Sent copy both hold these bytes, and either may
  // outlast the other's use of them.
  auto bytes = std::make_shared<const std::string>(std::move(built).value());
  std::string message_id = sent_message_id(*bytes);
  // The files now live in the built text; their base64 input is not held through the transfer.
  std::vector<AttachmentInput>().swap(input.attachments);

  std::vector<std::string> rcpts;
  // A Bcc of blanks only counts as none, and the recipients then come from the built headers. A
  // real Bcc has to be read from the input, as the built message does not carry it.
  const bool direct = input.bcc && !trim_unicode_white_space(*input.bcc).empty();
  if (direct) {
    rcpts = envelope_recipients(input);
    if (rcpts.empty()) co_return AppError::smtp("no valid recipients");
  } else {
    rcpts = header_recipients(*bytes);
    if (rcpts.empty()) co_return AppError::smtp("no valid recipients");
  }
  if (!deps.credentials) co_return AppError::keyring("credential store not available");
  auto read_pw = keyring_get_password_async(deps.credentials, account.secret_ref);
  auto password = co_await std::move(read_pw);
  if (!password) co_return std::move(password).error();

  SmtpTarget target;
  target.host = account.smtp_host;
  target.port = account.smtp_port;
  // With the default list, port 465 starts in TLS at once, while 587 begins in plain text and
  // upgrades by STARTTLS.
  target.implicit_tls = std::find(deps.implicit_tls_ports.begin(), deps.implicit_tls_ports.end(),
                                  account.smtp_port) != deps.implicit_tls_ports.end();
  target.user = account.email;
  target.password = std::move(password).value();
  target.timeouts = deps.timeouts;
  // The closure owns the target, sender and recipients, so nothing it reads depends on this
  // coroutine's locals. `bytes` is captured by copy of the pointer because the Sent copy needs it
  // afterwards.
  auto transfer = [target = std::move(target), from = account.email, rcpts = std::move(rcpts),
                   bytes] { return smtp_transfer(target, from, rcpts, *bytes); };
  auto sent = co_await rt::blocking(std::move(transfer));
  // Leaving here, before any copy is made, keeps an undelivered message out of Sent.
  if (!sent) co_return std::move(sent).error();
  // The copy filed in Sent keeps the Bcc line the transferred bytes never carry.
  if (direct) bytes = std::make_shared<const std::string>(with_bcc_line(*bytes, *input.bcc));

  // A caller's function takes precedence over the store, and sent_copy_wanted is not asked. It is
  // posted to the pool so that the answer does not wait for it.
  if (deps.sent_copy) {
    auto run_copy = [copy = std::move(deps.sent_copy), account = std::move(account), bytes] {
      copy(account, bytes);
    };
    rt::asio::post(rt::blocking_pool(), std::move(run_copy));
    co_return message_id;
  }
  if (deps.db && sent_copy_wanted(account)) {
    // Kept before the first try, so that neither a failure nor the end of the process loses it.
    auto kept = keep_sent_copy(*deps.db, account.id, *bytes, deps.mime.clock.now_unix());
    if (kept) {
      // The moves happen only once the row exists. When keeping fails, account, bytes and
      // credentials are still whole for append_to_sent below.
      file_kept_copy_now(std::move(deps.db), std::move(account), *kept, std::move(bytes),
                         std::move(deps.credentials), deps.mime.clock);
      co_return message_id;
    }
    debug_log("sent copies: couldn't keep the copy of a sent message (account " +
              std::to_string(account.id) + "): " + kept.error().text);
  }
  // Reached without a store, after a failed keep, or when no copy is wanted; in the last case
  // append_to_sent checks again and does nothing.
  append_to_sent(std::move(account), std::move(bytes), std::move(deps.credentials));
  co_return message_id;
}

rt::Task<Result<void>> smtp_send_only(SmtpDeps deps, AccountRecord account, SendInput input) {
  auto task = smtp_send(std::move(deps), std::move(account), std::move(input));
  auto sent = co_await std::move(task);
  if (!sent) co_return std::move(sent).error();
  co_return Result<void>{};
}

rt::Task<Result<void>> send_message(TaskContext ctx, SmtpDeps deps, SendInput input) {
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  // A copy of the account is loaded before the send, so changes made to the stored account
  // meanwhile do not affect this message.
  auto account = load_account_locked(**db, input.account_id);
  if (!account) co_return std::move(account).error();
  // Refused before its fields reach the log line.
  if (auto ok = check_outgoing_addresses(input, account->name); !ok) {
    debug_log("send_message[" + std::to_string(input.account_id) +
              "]: refused: " + ok.error().text);
    co_return std::move(ok).error();
  }
  debug_log(intro_line(*account, input));

  const std::string tag = "send_message[" + std::to_string(input.account_id) + "]: ";
  // Taken out now because `input` is moved into the send below and may not be read after that.
  const std::int64_t account_id = input.account_id;
  const std::optional<std::string> in_reply_to = input.in_reply_to;
  // A steady clock, so a change of the system time cannot distort the logged duration.
  const auto start = std::chrono::steady_clock::now();
  // The input (attachments included) moves into the send: no second copy of the files.
  auto task = smtp_send(std::move(deps), *account, std::move(input));
  auto sent = co_await std::move(task);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (!sent) {
    debug_log(tag + "FAILED after " + std::to_string(ms) +
              "ms: " + app_error_display(sent.error()));
    co_return std::move(sent).error();
  }
  // Speaks for the delivery only; the copy may still be waiting or fail later.
  debug_log(tag + "sent OK in " + std::to_string(ms) + "ms (Sent-copy files in background)");
  if (in_reply_to) {
    // The mail is out: a failure here must not invite a second send.
    if (auto marked = mark_answered(**db, account_id, *in_reply_to); !marked)
      debug_log(tag + "sent, but couldn't mark the reply answered (" +
                app_error_display(marked.error()) + ")");
  }
  co_return Result<void>{};
}

}  // namespace qd
