#pragma once
// The Sent and spam folders, found by role, copied under the keys `SENT` and `SPAM` on a
// fresh connection, by the same run as every other folder (new mail, marks, removals). Spam
// mirrors the page it read.
#include <cstdint>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/sync/sync_folder.hpp"
#include "platform/task_context.hpp"

namespace qd {

inline constexpr std::uint32_t kSentPage = 80;
inline constexpr std::uint32_t kSpamPage = 120;

// A run as sync_folder_run's, of the account's Sent or spam folder (found by role).
rt::Task<Result<FolderSync>> sync_sent_run(TaskContext ctx, std::int64_t account_id,
                                           ImapLimits limits = {},
                                           MarksRead marks = MarksRead::Always);
rt::Task<Result<FolderSync>> sync_spam_run(TaskContext ctx, std::int64_t account_id,
                                           ImapLimits limits = {},
                                           MarksRead marks = MarksRead::Always);

// The number of headers the server listed; every failure is returned.
rt::Task<Result<std::uint64_t>> sync_sent(TaskContext ctx, std::int64_t account_id,
                                          imap::ClientLimits limits = {});
// The number of headers the server listed; a server-side failure (password, connection,
// login, no spam folder, listing) replies 0 and changes nothing. Only store failures return.
rt::Task<Result<std::uint64_t>> sync_spam(TaskContext ctx, std::int64_t account_id,
                                          imap::ClientLimits limits = {});

}  // namespace qd
