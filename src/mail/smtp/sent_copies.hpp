#pragma once
// Sent copies the server has not taken yet. A sent message's bytes wait in `sent_copies`
// from the moment the mail is out until the account's Sent folder holds them, through
// failures, restarts and kills; a try first looks for the Message-ID in Sent, so a copy whose
// APPEND landed without its answer is not filed twice. While a copy waits, a stand-in row in
// the store's SENT (under the negated row id as UID) shows the message; the server's copy
// takes its place when a synchronisation stores it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/clock.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/account_record.hpp"
#include "mail/imap/imap_client.hpp"
#include "platform/task_context.hpp"
#include "store/db.hpp"

namespace qd {

class CredentialStore;

// How long a try may hold a row before another may take it.
inline constexpr std::int64_t kSentCopyTryLease = 15 * 60;
// A copy the server keeps refusing is given up (with a log line) this long after the send.
// Not by a count of tries: a server down over a long weekend is tried hourly, and its copies
// must still land when it is back.
inline constexpr std::int64_t kSentCopyMaxAge = 7 * 24 * 60 * 60;
// The table's bounds: past them the oldest copies are dropped, each with a log line.
inline constexpr std::int64_t kSentCopyMaxRows = 200;
inline constexpr std::int64_t kSentCopyMaxBytes = std::int64_t{256} << 20;
// Copies one worker pass takes on.
inline constexpr std::int64_t kSentCopiesPerPass = 50;

// The pause after a failed try: `first`, doubled with each further failure, at most
// `longest`.
struct SentCopyRetry {
  std::chrono::seconds first{45};
  std::chrono::seconds longest{60 * 60};
};
std::int64_t sent_copy_retry_wait(const SentCopyRetry& retry, std::int64_t tries);

// A fresh connection to the account's server and the name of its Sent folder; the
// connection is let go when no Sent folder is found.
rt::Task<Result<std::pair<std::shared_ptr<imap::Client>, std::string>>> open_sent_folder(
    AccountRecord account, std::shared_ptr<CredentialStore> creds, imap::ClientLimits limits);

// The Message-ID header's value as written ("<...>"), "" when the head has none.
std::string sent_message_id(const std::string& raw);

// Keeps the bytes for the account, held by a try under way (the caller's) until the lease
// ends; the oldest copies go when the table is past its bounds. The row's id.
Result<std::int64_t> keep_sent_copy(Db& db, std::int64_t account_id, const std::string& raw,
                                    std::int64_t now);

// Files one copy over a connection already logged in: nothing when Sent already holds its
// Message-ID, else an APPEND marked \Seen.
rt::Task<Result<void>> file_copy_on(imap::Client& client, const std::string& sent_folder,
                                    const std::string& message_id, const std::string& raw);

// The outcome of a try on row `id`: landed, the row goes; failed, it waits as `retry` says
// (or is given up past the bounds) and the message gets its stand-in in SENT.
void settle_sent_copy(Db& db, std::int64_t id, const Result<void>& outcome, std::int64_t now,
                      const SentCopyRetry& retry);

// The first try right after the send, on the run time; nobody waits for it. It holds `creds`
// until its last step is done.
void file_kept_copy_now(std::shared_ptr<Db> db, AccountRecord account, std::int64_t id,
                        std::shared_ptr<const std::string> raw,
                        std::shared_ptr<CredentialStore> creds, Clock clock,
                        imap::ClientLimits limits = {});

// The account's server answers again: its copies waiting out a pause after failed tries are
// due now. A first try under way (no failure yet) is left to itself.
void copies_due_now(Db& db, std::int64_t account_id, std::int64_t now);

// The worker's pass: the due copies, one connection per account; how many landed.
rt::Task<std::size_t> file_due_sent_copies(TaskContext ctx, SentCopyRetry retry,
                                           imap::ClientLimits limits = {});

}  // namespace qd
