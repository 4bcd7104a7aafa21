#pragma once
// Invitations found in mail: the scan that copies them into each account's read-only
// "Invites" calendar, and the question whether one message carries a meeting request.
#include <cstdint>
#include <optional>
#include <string>

#include "calendar/ics_zone.hpp"
#include "calendar/invitation.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/task_context.hpp"

namespace qd {

// Scans the recent INBOX mail of every account (the 40 newest of the last 45 days, or of the
// last year when they have attachments), all accounts at once, each account's messages one
// after another and oldest first, over its cached IMAP connection; a message that cannot be
// fetched is passed over. Then, in one transaction: each event goes into
// "durideda://invites/{account id}" unless its uid was dismissed or a stored copy carries a
// higher SEQUENCE; a METHOD:CANCEL removes the event (not for a single occurrence). Returns
// how many events were written.
rt::Task<Result<std::int64_t>> sync_email_invites(TaskContext ctx,
                                                  ZonePtr local_zone = local_time_zone());

// The meeting request the message carries, if any; none too when it cannot be fetched.
rt::Task<Result<std::optional<InviteInfo>>> message_invite(TaskContext ctx, std::int64_t account_id,
                                                           std::string folder, std::int64_t uid);

}  // namespace qd
