#pragma once
// The worker's outbox step: the due rows one by one, each claimed, sent, then deleted or
// recorded as failed. A row is claimed pending -> sending just before its send and leaves
// sending only through that send's outcome (or the start-up recovery), so no crash makes a
// row go out twice by itself, and a crash leaves at most the one row being sent interrupted.
#include <functional>

#include "lib/clock.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/account_record.hpp"
#include "store/db.hpp"

namespace qd {

using SendFn = std::function<rt::Task<Result<void>>(AccountRecord, SendInput)>;

// Sends the rows due at the clock's now; returns whether at least one row was sent (the
// caller emits outbox-updated).
rt::Task<bool> send_due_outbox(Db& db, Clock clock, SendFn send);

}  // namespace qd
