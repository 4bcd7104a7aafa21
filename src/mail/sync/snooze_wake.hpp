#pragma once
// Snoozed mail coming back: unread on its server first, then here, and the snooze ended. A
// snooze whose server could not be told stays, so the message never comes back read at the
// next synchronisation; the next try wakes it.
#include <cstdint>
#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/sync/message_ops.hpp"

namespace qd {

// Every snooze due at `now` (until_ts <= now); how many ended. A snooze whose message is no
// longer stored simply ends.
rt::Task<Result<std::uint64_t>> wake_due_snoozes(MailOps ops, std::int64_t now);

// "Wake now" for one message: the server's (or the store's) error when it could not be told,
// the snooze then kept.
rt::Task<Result<void>> wake_snoozed_message(MailOps ops, std::int64_t account_id,
                                            std::string folder, std::int64_t uid);

}  // namespace qd
