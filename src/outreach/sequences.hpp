#pragma once
// Sequences: one lead's outreach plan of touches, from draft to its end, and the look-ups
// for the message in which a lead answered or bounced.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct TouchDto {
  std::int64_t id = 0, step = 0, day_offset = 0;
  std::string subject, body, status;
  std::optional<std::int64_t> send_at, sent_at;
};

struct SequenceDto {
  std::int64_t id = 0, lead_id = 0;
  std::string lead_name, lead_email, lead_company, pathway, status;
  std::int64_t created_at = 0;
  std::vector<TouchDto> touches;
  std::optional<std::string> bounce_kind, outcome;
  // Why the runner held an active sequence's due touch at its last run; none when nothing did.
  std::optional<std::string> held;
};

// Where the runner found the mail that stopped a lead's sequence, in a folder of the sending
// account.
struct FoundMailRef {
  std::int64_t account_id = 0;
  std::string folder;  // the server's name
  std::int64_t uid_validity = 0;
  std::int64_t uid = 0;
};

// Replaces every sequence of the lead by one draft of "pending" touches (one transaction).
Result<std::int64_t> create_sequence(sql::Connection& c, std::int64_t lead_id,
                                     const std::string& pathway,
                                     const std::vector<TouchInput>& touches);
Result<std::vector<SequenceDto>> list_sequences(sql::Connection& c);
Result<void> update_touch(sql::Connection& c, std::int64_t id, const std::string& subject,
                          const std::string& body);
Result<void> delete_sequence(sql::Connection& c, std::int64_t id);
// The send gate: refuses without a sending account, for a lead who may not be contacted, and
// for a bounced or finished sequence; then schedules the unsent touches at `send_ats`.
Result<void> activate_sequence(sql::Connection& c, std::int64_t seq_id,
                               const std::vector<std::int64_t>& send_ats, std::int64_t now);
// Whether outreach is sending: not paused, a sequence active, and the account it sends from
// (`outreach_from`) among the inboxes. What the tray and the sidebar tell the user; a store
// that cannot be read says no.
bool outreach_live(sql::Connection& c);
Result<void> set_sequence_status(sql::Connection& c, std::int64_t seq_id,
                                 const std::string& status);
Result<void> resume_sequence(sql::Connection& c, std::int64_t seq_id, std::int64_t now);
// The newest message in which the lead answered: its own in any stored folder but Sent, else
// a colleague's in INBOX under a sent touch's subject; none when there is none.
Result<std::optional<std::int64_t>> find_lead_reply(sql::Connection& c, const std::string& email);
// Where the runner found the mail that ended the lead's newest sequence of this status
// ("replied": its reply, "bounced": the report), or none.
Result<std::optional<FoundMailRef>> found_mail_of(sql::Connection& c, const std::string& email,
                                                  std::string_view status);
// The newest delivery-failure report since `since` that reports a failure for the address
// (as the bounce check reads it), or none.
Result<std::optional<std::int64_t>> find_bounce_message(sql::Connection& c,
                                                        const std::string& email,
                                                        std::int64_t since);

}  // namespace qd

QD_RECORD(qd::TouchDto, "TouchDto",
          {field("id", &TouchDto::id), field("step", &TouchDto::step),
           field("day_offset", &TouchDto::day_offset), field("subject", &TouchDto::subject),
           field("body", &TouchDto::body), field("status", &TouchDto::status),
           field("send_at", &TouchDto::send_at), field("sent_at", &TouchDto::sent_at)})
// The touches are read by a query of their own.
QD_RECORD(
    qd::SequenceDto, "SequenceDto",
    {field("id", &SequenceDto::id), field("lead_id", &SequenceDto::lead_id),
     field("lead_name", &SequenceDto::lead_name), field("lead_email", &SequenceDto::lead_email),
     field("lead_company", &SequenceDto::lead_company), field("pathway", &SequenceDto::pathway),
     field("status", &SequenceDto::status), field("created_at", &SequenceDto::created_at),
     field("touches", &SequenceDto::touches, D), field("bounce_kind", &SequenceDto::bounce_kind),
     field("outcome", &SequenceDto::outcome), field("held", &SequenceDto::held)})
QD_RECORD(qd::FoundMailRef, "FoundMailRef",
          {field("account_id", &FoundMailRef::account_id), field("folder", &FoundMailRef::folder),
           field("uid_validity", &FoundMailRef::uid_validity), field("uid", &FoundMailRef::uid)})
