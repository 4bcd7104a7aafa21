#pragma once
// The user's flag, move and delete commands: each changes a message on the server through the
// account's cached session and its row in the store, in the order and with the failure
// handling each command needs (a star must reach the server before it shows; a single read
// mark is kept locally even when the server is away). The bulk commands change a group's rows
// only once its server took the group, and answer which groups it did not take.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/imap_session.hpp"
#include "platform/credentials.hpp"
#include "store/db.hpp"

namespace qd {

// What the commands work with: the store, the credentials and the session limits.
struct MailOps {
  std::shared_ptr<Db> db;
  std::shared_ptr<CredentialStore> creds;
  ImapLimits limits;
};

// The `kind` of a bulk failure whose messages the server no longer holds (moved or deleted
// elsewhere): their rows went, and the page drops them instead of putting them back.
inline constexpr std::string_view kGoneKind = "gone";

// One (account, folder) group of a bulk command not done: its UIDs as given, and why (the
// store's error, or the server's said in the user's words, as the page shows errors), with
// kGoneKind for messages gone elsewhere and empty for a group left as it was.
struct BulkFailure {
  std::int64_t account_id = 0;
  std::string folder;
  std::vector<std::int64_t> uids;
  std::string error;
  std::string kind;
};

// What a bulk command did: the references it handled (a UID given twice counts twice) and the
// groups it did not. One group failing never stops the others.
struct BulkOutcome {
  std::uint64_t done = 0;
  std::vector<BulkFailure> failed;
};

// A failure as the user reads it: the account, the folder (its store key) and the reason in
// their words, whatever the link said (the debug log keeps the link's own text). Errors other
// than the server's are said as they are.
AppError for_user(const AppError& e, const AccountRecord& account, const std::string& folder);

// The answer (a Gone error) to a command on a message the folder on the server no longer
// holds (moved or deleted by another client), naming it by its subject: "“Invoice” is no
// longer in Inbox on the server — it was moved or deleted elsewhere". Every command asks the
// server first, and what its answer leaves unexplained afterwards; the row of such a message,
// and what was kept for it, goes.
AppError gone_from_server(const std::string& folder, const std::string& subject);
// The same for a bulk command's group, after the number of its messages: "no longer in Inbox
// on the server — moved or deleted elsewhere", listed among `failed` with kGoneKind.
AppError gone_from_server(const std::string& folder);

// A folder key or UID the server could not be asked about safely (CR, LF or NUL in the
// folder, a UID outside 1..2^32-1): the clear error, before any connection.
Result<void> check_message_ref(const std::string& folder, std::int64_t uid);
// The folder half of that check.
Result<void> check_message_folder(const std::string& folder);

// Server first; a server failure is the command's error and leaves the row alone.
rt::Task<Result<void>> set_flagged(MailOps ops, std::int64_t account_id, std::string folder,
                                   std::int64_t uid, bool flagged);
rt::Task<Result<void>> mark_answered(MailOps ops, std::int64_t account_id, std::string folder,
                                     std::int64_t uid);
// Store first; a server failure is logged and the command succeeds.
rt::Task<Result<void>> mark_read(MailOps ops, std::int64_t account_id, std::string folder,
                                 std::int64_t uid, bool seen);
// Per (account, folder): one server request, then one store update once the server took it.
// A group the server refused keeps its rows, so the store goes on showing what the server has.
rt::Task<Result<BulkOutcome>> mark_read_bulk(MailOps ops, std::vector<MsgRef> refs, bool seen);

// A change of this program's own about a message (a snooze): asks the server, as the
// commands above, whether the folder still holds it, then runs `step` under the store lock;
// refused (and the row gone) when it does not. A server that cannot be asked (nor an account
// that cannot be loaded) leaves the change made, as a read mark is, with a debug-log line
// naming `command`.
using StoreStep = std::function<Result<void>(sql::Connection&)>;
rt::Task<Result<void>> store_if_on_server(MailOps ops, const char* command, std::int64_t account_id,
                                          std::string folder, std::int64_t uid, StoreStep step);

// Server first, then the row: moved to the spam folder, or deleted (to the Trash when there is
// one and the message is not in it, else for good); a refused one keeps its row.
rt::Task<Result<void>> mark_spam(MailOps ops, std::int64_t account_id, std::string folder,
                                 std::int64_t uid);
rt::Task<Result<void>> delete_message(MailOps ops, std::int64_t account_id, std::string folder,
                                      std::int64_t uid);
// Server first; the row goes only once the server moved the message.
rt::Task<Result<void>> move_to_inbox(MailOps ops, std::int64_t account_id, std::string folder,
                                     std::int64_t uid);
rt::Task<Result<void>> archive_message(MailOps ops, std::int64_t account_id, std::string folder,
                                       std::int64_t uid);
// Per (account, folder) group: server, then the rows; a failing group is left alone and the
// next one is tried.
rt::Task<Result<BulkOutcome>> move_to_inbox_bulk(MailOps ops, std::vector<MsgRef> refs);
// Moved to each account's spam folder; unlike the single `mark_spam`, a group's rows go only
// once its server moved it, so a refused group stays on screen.
rt::Task<Result<BulkOutcome>> mark_spam_bulk(MailOps ops, std::vector<MsgRef> refs);
rt::Task<Result<BulkOutcome>> delete_bulk(MailOps ops, std::vector<MsgRef> refs);

// Deletes the message's row (whether or not there is one).
Result<void> delete_message_row(Db& db, std::int64_t account_id, const std::string& folder,
                                std::int64_t uid);

}  // namespace qd

QD_RECORD(qd::BulkFailure, "BulkFailure",
          {field("account_id", &BulkFailure::account_id), field("folder", &BulkFailure::folder),
           field("uids", &BulkFailure::uids), field("error", &BulkFailure::error),
           field("kind", &BulkFailure::kind)})
QD_RECORD(qd::BulkOutcome, "BulkOutcome",
          {field("done", &BulkOutcome::done), field("failed", &BulkOutcome::failed)})
