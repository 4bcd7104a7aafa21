/*
 * Answers a meeting invitation by mail. rsvp_invite checks the decision, loads the account and the
 * user's name from the store, fetches the message's calendar parts and picks the first one holding
 * an event. rsvp_mail turns that text into a message to the organizer with an iCalendar reply
 * attached, which then goes out over SMTP. A failure before that last step ends the run with
 * nothing sent.
 */
#include "calendar/rsvp.hpp"

#include "calendar/calendar_parts.hpp"
#include "calendar/ics_property.hpp"
#include "calendar/invitation.hpp"
#include "lib/base64_text.hpp"
#include "lib/text_trim.hpp"
#include "store/settings.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

struct Sender {
  AccountRecord account;
  std::string full_name;
};

// Both reads share one lock, released on return, so rsvp_invite does not hold it across its
// network awaits. Only a failed lock or account lookup is an error: a missing or unreadable name
// stays empty, and rsvp_mail then uses the address.
Result<Sender> load_sender(Db& db, std::int64_t account_id) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  Sender s;
  QD_TRY_ASSIGN(s.account, load_account(guard.conn(), account_id));
  auto name = read_setting(guard.conn(), "full_name");
  if (name && *name) s.full_name = std::move(**name);
  return s;
}

// The result points into `parts`, so the vector must outlive it; null when no part holds an event.
const std::string* first_event_part(const std::vector<std::string>& parts) {
  for (const auto& p : parts)
    if (p.find("BEGIN:VEVENT") != std::string::npos) return &p;
  return nullptr;
}

}  // namespace

// The match is case-sensitive, so "Accept" gives nothing. The views refer to string literals and
// stay valid after `decision` is gone.
std::optional<RsvpDecision> rsvp_decision(std::string_view decision) {
  if (decision == "accept") return RsvpDecision{"ACCEPTED", "Accepted", "accepted"};
  if (decision == "tentative")
    return RsvpDecision{"TENTATIVE", "Tentatively accepted", "tentative"};
  if (decision == "decline") return RsvpDecision{"DECLINED", "Declined", "declined"};
  return std::nullopt;
}

Result<SendInput> rsvp_mail(std::string_view part, const RsvpDecision& decision,
                            const AccountRecord& account, std::string_view name, std::int64_t now) {
  auto organizer = invite_organizer(part);
  if (!organizer) return AppError::other("this invite has no organizer to reply to");
  IcsReply r;
  r.uid = ics_property_value(part, "UID").value_or("");
  // Copied, not moved: the same address becomes the mail's recipient below.
  r.organizer = *organizer;
  r.attendee = account.email;
  r.partstat = decision.partstat;
  r.summary = ics_property_value(part, "SUMMARY").value_or("Invitation");
  // An invitation without a SEQUENCE counts as revision 0, the iCalendar default.
  r.sequence = ics_property_value(part, "SEQUENCE").value_or("0");
  r.start_line = ics_property_line(part, "DTSTART");
  r.end_line = ics_property_line(part, "DTEND");
  r.dtstamp = now;

  // The summary travels in a header and a line of text: nothing of it may break either.
  const std::string summary = without_controls(r.summary);
  const std::string who =
      trim_unicode_white_space(name).empty() ? account.email : std::string(name);
  SendInput in;
  in.account_id = account.id;
  in.to = std::move(*organizer);
  // For "accept" and the summary "Lunch" the subject reads "Accepted: Lunch" and the note ends in:
  // has responded "accepted" to "Lunch".
  in.subject = std::string(decision.verb) + ": " + summary;
  in.body = who + " has responded \"" + std::string(decision.word) + "\" to \"" + summary + "\".";
  in.attachments.push_back(AttachmentInput{"invite.ics",
                                           "text/calendar; method=REPLY; charset=utf-8",
                                           encode_base64(build_ics_reply(r))});
  return in;
}

rt::Task<Result<void>> rsvp_invite(TaskContext ctx, SmtpDeps deps, std::int64_t account_id,
                                   std::string folder, std::int64_t uid, std::string decision) {
  const auto chosen = rsvp_decision(decision);
  if (!chosen) co_return AppError::other("unknown RSVP decision");
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  auto sender = load_sender(**db, account_id);
  if (!sender) co_return std::move(sender).error();

  auto fetch = fetch_calendar_parts(sender->account, ctx.credentials, std::move(folder), uid);
  auto parts = co_await std::move(fetch);
  if (!parts) co_return std::move(parts).error();
  // `part` points into `parts`, which lives in the coroutine's frame until the reply has been
  // built from it.
  const std::string* part = first_event_part(*parts);
  if (!part) co_return AppError::other("no meeting invite found in this email");
  auto mail = rsvp_mail(*part, *chosen, sender->account, sender->full_name, ctx.clock.now_unix());
  if (!mail) co_return std::move(mail).error();

  auto send = smtp_send_only(std::move(deps), sender->account, std::move(*mail));
  co_return co_await std::move(send);
}

}  // namespace qd
