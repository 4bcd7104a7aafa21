#pragma once
// Answering an invitation: an iCalendar REPLY mailed to its organizer from the account that
// received it. Nothing is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/ics_reply.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/smtp/smtp_send.hpp"
#include "platform/task_context.hpp"

namespace qd {

// The participation status of a decision ("accept", "tentative", "decline", exactly), with
// the verb of the subject and the word of the note.
struct RsvpDecision {
  std::string_view partstat;
  std::string_view verb;
  std::string_view word;
};
std::optional<RsvpDecision> rsvp_decision(std::string_view decision);

// The mail answering `part` (a calendar text holding a VEVENT) for the attendee `account`:
// "this invite has no organizer to reply to" when its ORGANIZER is not one plain address.
// `name` is the user's full_name setting (the account's address when blank).
Result<SendInput> rsvp_mail(std::string_view part, const RsvpDecision& decision,
                            const AccountRecord& account, std::string_view name, std::int64_t now);

// Reads the invitation again from the server and sends the reply through smtp_send, whose
// copy goes to the Sent folder. The decision is checked before anything else.
rt::Task<Result<void>> rsvp_invite(TaskContext ctx, SmtpDeps deps, std::int64_t account_id,
                                   std::string folder, std::int64_t uid, std::string decision);

}  // namespace qd
