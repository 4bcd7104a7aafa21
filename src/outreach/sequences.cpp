/*
 * Keeps each lead's outreach plan in the store: a draft is written with its touches, passes a gate
 * that schedules it, and can then be paused, stopped, resumed or deleted. Leads, sequences and
 * touches each carry a status of their own, and a function that writes to more than one of these
 * tables does so in a transaction. Activation has replies detected before it decides, because its
 * refusal is read from the lead's row. The look-ups at the end tell which mail a lead answered or
 * bounced with, from the stored messages, the place noted on the sequence, or the delivery
 * reports.
 */
#include "outreach/sequences.hpp"

#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "outreach/outreach_texts.hpp"
#include "outreach/reply_detection.hpp"
#include "store/row_record.hpp"
#include "store/settings.hpp"
#include "store/store_helpers.hpp"

namespace qd {

namespace {

// A touch's state as the send gate reads it.
struct IdStatus {
  std::int64_t id = 0;
  std::string status;
};

}  // namespace
}  // namespace qd

// Stands outside the namespaces, which close before it and open again after it. The field names
// must stay those of the columns that activate_sequence selects.
QD_RECORD(qd::IdStatus, "IdStatus",
          {field("id", &IdStatus::id), field("status", &IdStatus::status)})

namespace qd {
namespace {

// A failed look-up becomes none, so callers skip the lead's update instead of failing with it.
std::optional<std::int64_t> lead_of_sequence(sql::Connection& c, std::int64_t seq_id) {
  auto id = c.query_scalar<std::int64_t>("SELECT lead_id FROM sequences WHERE id=?1", {seq_id});
  if (!id) return std::nullopt;
  return *id;
}

// A text for LIKE with '\' as its escape: "%" and "_" match only themselves.
std::string like_literal(std::string_view s) {
  // "a_b.example" becomes "a\_b.example"; left bare, its "_" would match any character and
  // "axb.example" would pass for the same domain. The backslash is escaped too, or one in the text
  // would change the character after it.
  std::string out;
  for (char ch : s) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

// Reads a column instead of a scalar, so that no row is a success holding none while a failed
// query stays an error. Only the first id counts, so the caller's SQL has to do the ordering.
Result<std::optional<std::int64_t>> optional_id(sql::Connection& c, std::string_view sql,
                                                const sql::Params& params) {
  QD_TRY_ASSIGN(auto ids, c.query_column<std::int64_t>(sql, params));
  if (ids.empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{ids.front()};
}

}  // namespace

// The lead's status becomes 'in_sequence' with the draft already, though no send time is set until
// activation.
Result<std::int64_t> create_sequence(sql::Connection& c, std::int64_t lead_id,
                                     const std::string& pathway,
                                     const std::vector<TouchInput>& touches) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  QD_TRY_ASSIGN(auto old, c.query_column<std::int64_t>("SELECT id FROM sequences WHERE lead_id=?1",
                                                       {lead_id}));
  for (std::int64_t id : old) {
    QD_TRY(c.execute("DELETE FROM sequence_touches WHERE sequence_id=?1", {id}));
    QD_TRY(c.execute("DELETE FROM sequences WHERE id=?1", {id}));
  }
  QD_TRY(c.execute("INSERT INTO sequences (lead_id, pathway, status) VALUES (?1,?2,'draft')",
                   {lead_id, pathway}));
  // Has to be read before the touches go in, as each of their inserts moves the last row id on.
  const std::int64_t seq_id = c.last_insert_id();
  for (const auto& t : touches) {
    QD_TRY(
        c.execute("INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, "
                  "body) VALUES (?1,?2,?3,?4,?5)",
                  {seq_id, t.step, t.day_offset, t.subject, t.body}));
  }
  QD_TRY(c.execute("UPDATE leads SET status='in_sequence' WHERE id=?1", {lead_id}));
  QD_TRY(tx.commit());
  return seq_id;
}

// The join leaves out a sequence whose lead row is gone, while a lead without a name, address or
// company is listed with empty text. Of two sequences created at the same time the higher id comes
// first.
Result<std::vector<SequenceDto>> list_sequences(sql::Connection& c) {
  QD_TRY_ASSIGN(
      auto list,
      sql::query_records<SequenceDto>(
          c,
          "SELECT s.id, s.lead_id, COALESCE(l.name,'') AS lead_name, COALESCE(l.email,'') AS "
          "lead_email, COALESCE(l.company,'') AS lead_company, s.pathway, s.status, s.created_at, "
          "s.bounce_kind, l.outcome, CASE WHEN s.status='active' THEN s.held END AS held FROM "
          "sequences s JOIN leads l ON l.id = s.lead_id ORDER BY s.created_at DESC, s.id DESC"));
  // One query per sequence; if one of them fails, the whole listing fails and no partly filled
  // list is returned.
  for (auto& s : list) {
    QD_TRY_ASSIGN(s.touches,
                  sql::query_records<TouchDto>(
                      c,
                      "SELECT id, step, day_offset, subject, body, status, send_at, sent_at FROM "
                      "sequence_touches WHERE sequence_id=?1 ORDER BY step",
                      {s.id}));
  }
  return list;
}

// Changes the texts alone, so a scheduled touch keeps its status and time. An id that matches no
// touch still succeeds.
Result<void> update_touch(sql::Connection& c, std::int64_t id, const std::string& subject,
                          const std::string& body) {
  QD_TRY(c.execute("UPDATE sequence_touches SET subject=?1, body=?2 WHERE id=?3",
                   {subject, body, id}));
  return {};
}

Result<void> delete_sequence(sql::Connection& c, std::int64_t id) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  // Looked up before the deletes, since only the sequence row knows its lead.
  const auto lead = lead_of_sequence(c, id);
  QD_TRY(c.execute("DELETE FROM sequence_touches WHERE sequence_id=?1", {id}));
  QD_TRY(c.execute("DELETE FROM sequences WHERE id=?1", {id}));
  // A lead whose status has moved on from 'in_sequence', say to 'stopped', keeps it.
  if (lead) {
    QD_TRY(
        c.execute("UPDATE leads SET status='new' WHERE id=?1 AND status='in_sequence'", {*lead}));
  }
  return tx.commit();
}

bool outreach_live(sql::Connection& c) {
  // Only the value "1" means paused; a setting that is absent or holds something else does not. A
  // failed read is told apart from that and answers no.
  auto paused = read_setting(c, "outreach_paused");
  if (!paused || *paused == std::optional<std::string>("1")) return false;
  const auto from = outreach_from_setting(c);
  if (!from || !account_id_by_email(c, *from)) return false;
  auto active =
      c.query_scalar<std::int64_t>("SELECT EXISTS(SELECT 1 FROM sequences WHERE status='active')");
  return active && *active != 0;
}

Result<void> activate_sequence(sql::Connection& c, std::int64_t seq_id,
                               const std::vector<std::int64_t>& send_ats, std::int64_t now) {
  const auto from = outreach_from_setting(c);
  if (!from) return AppError::other(kNoOutreachIdentity);
  if (!account_id_by_email(c, *from)) {
    return AppError::other("Connect " + *from +
                           " as an inbox first — that's the address your outreach sends from. "
                           "You can change it in Outreach settings.");
  }
  // The scan's marks stand on their own, whatever this command answers.
  (void)detect_lead_replies(c, now);

  // Read after the scan, so that a reply it has just marked already counts. The first case that
  // fits gives the reason: a lead who is won and has also replied is reported as a client. When
  // none fits, the result is NULL and the gate goes on.
  auto reason = c.query_scalar<std::optional<std::string>>(
      "SELECT CASE WHEN l.outcome = 'won' THEN 'they are already your client' WHEN l.outcome = "
      "'not_interested' THEN 'they told you they are not interested' WHEN l.outcome = "
      "'archived' THEN 'you archived them' WHEN l.replied_at IS NOT NULL THEN 'they have "
      "already replied to you' ELSE NULL END FROM sequences s JOIN leads l ON l.id = s.lead_id "
      "WHERE s.id = ?1",
      {seq_id});
  if (reason && *reason) {
    return AppError::other("Not starting this one — " + **reason +
                           ". Reply to them yourself instead; sending another cold email after "
                           "that is how outreach reads as automated.");
  }
  // A bounced address or a finished sequence is never started again.
  auto status = c.query_scalar<std::string>("SELECT status FROM sequences WHERE id=?1", {seq_id});
  if (status && *status == "bounced") return AppError::other(kSequenceBounced);
  if (status && *status == "done") return AppError::other(kSequenceFinished);

  QD_TRY_ASSIGN(auto touches,
                sql::query_records<IdStatus>(
                    c, "SELECT id, status FROM sequence_touches WHERE sequence_id=?1 ORDER BY step",
                    {seq_id}));
  // `send_ats` pairs with the touches by step order and must cover the sent ones too: for three
  // touches with the first already sent, three times are expected and the first is ignored. A
  // sequence without touches is refused here as well.
  if (touches.empty() || touches.size() != send_ats.size()) return AppError::other(kCannotSchedule);

  // Opened only once the checks have passed, so a refusal leaves the sequence and its touches as
  // they were.
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  for (std::size_t i = 0; i < touches.size(); ++i) {
    if (touches[i].status == "sent") continue;  // sent mail is never sent again
    // Any touch not yet sent is scheduled anew, including one that was stopped or had failed.
    QD_TRY(c.execute(
        "UPDATE sequence_touches SET send_at=?1, sent_at=NULL, status='scheduled' WHERE id=?2",
        {send_ats[i], touches[i].id}));
  }
  QD_TRY(c.execute("UPDATE sequences SET status='active' WHERE id=?1", {seq_id}));
  return tx.commit();
}

// 'paused' and 'active' only swap with each other. From any other state the update matches no row
// and the call still succeeds, so a draft cannot become active here without passing
// activate_sequence. Touches keep their status and times through a pause.
Result<void> set_sequence_status(sql::Connection& c, std::int64_t seq_id,
                                 const std::string& status) {
  if (status == "paused") {
    QD_TRY(c.execute("UPDATE sequences SET status='paused' WHERE id=?1 AND status='active'",
                     {seq_id}));
    return {};
  }
  if (status == "active") {
    QD_TRY(c.execute("UPDATE sequences SET status='active' WHERE id=?1 AND status='paused'",
                     {seq_id}));
    return {};
  }
  if (status != "stopped") return AppError::other(kUnknownSequenceStatus);
  // Stopping works from any state. Sent touches keep their status as the record of what went out,
  // and those never scheduled keep theirs.
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  QD_TRY(c.execute("UPDATE sequences SET status='stopped' WHERE id=?1", {seq_id}));
  QD_TRY(
      c.execute("UPDATE sequence_touches SET status='stopped' WHERE sequence_id=?1 AND status "
                "IN ('scheduled','sending')",
                {seq_id}));
  if (const auto lead = lead_of_sequence(c, seq_id))
    QD_TRY(c.execute("UPDATE leads SET status='stopped' WHERE id=?1", {*lead}));
  return tx.commit();
}

// Goes further than setting 'active' on a paused sequence: it also brings back the touches that a
// stop ended or that failed.
Result<void> resume_sequence(sql::Connection& c, std::int64_t seq_id, std::int64_t now) {
  auto status = c.query_scalar<std::string>("SELECT status FROM sequences WHERE id=?1", {seq_id});
  if (!status) return AppError::other(kSequenceGone);
  if (*status == "bounced") return AppError::other(kSequenceBounced);
  if (*status == "done") return AppError::other(kSequenceFinished);
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  // A touch keeps the time it had, even one in the past, and only one without a time gets `now`.
  // With `now` at 1000, a touch set for 400 stays at 400 and one with none becomes 1000. Sent
  // touches are not in the status list and stay sent.
  QD_TRY(
      c.execute("UPDATE sequence_touches SET status='scheduled', send_at = COALESCE(send_at, "
                "?2) WHERE sequence_id=?1 AND status IN ('stopped','scheduled','failed')",
                {seq_id, now}));
  QD_TRY(c.execute("UPDATE sequences SET status='active' WHERE id=?1", {seq_id}));
  if (const auto lead = lead_of_sequence(c, seq_id))
    QD_TRY(c.execute("UPDATE leads SET status='in_sequence' WHERE id=?1", {*lead}));
  return tx.commit();
}

Result<std::optional<std::int64_t>> find_lead_reply(sql::Connection& c, const std::string& email) {
  const std::string address = unicode_lower(trim_unicode_white_space(email));
  // An empty needle is found by instr in every sender, so without this return the newest message
  // of anybody would count as the reply.
  if (address.empty()) return std::optional<std::int64_t>{};
  // The lead's own mail wherever it was filed: a server rule or the phone may have moved the
  // reply out of the inbox before it was synchronised.
  QD_TRY_ASSIGN(auto direct,
                optional_id(c,
                            "SELECT id FROM messages WHERE folder <> 'SENT' AND "
                            "instr(lower(COALESCE(from_addr,'')), ?1) > 0 ORDER BY date_ts DESC "
                            "LIMIT 1",
                            {address}));
  if (direct) return direct;
  // The last '@' decides; a text without one is taken whole as the domain. "ann@" leaves an empty
  // domain and ends here, before the pattern could shrink to "%@".
  const auto at = address.rfind('@');
  const std::string domain = at == std::string::npos ? address : address.substr(at + 1);
  if (domain.empty()) return std::optional<std::int64_t>{};
  // A colleague's mail counts only if it ties to a touch sent to this very lead. Either its
  // subject contains the touch's, as "Re: Quick question" contains "quick question", or its thread
  // began with the touch's message, which holds even after the subject was changed. Touch subjects
  // under 8 characters are not compared, since a short one such as "Hello" turns up in unrelated
  // mail.
  return optional_id(
      c,
      "SELECT m.id FROM messages m WHERE m.folder='INBOX' AND lower(COALESCE(m.from_addr,'')) "
      "LIKE '%@' || ?1 ESCAPE '\\' AND EXISTS ( SELECT 1 FROM sequence_touches t JOIN sequences "
      "s ON s.id = t.sequence_id JOIN leads l ON l.id = s.lead_id WHERE "
      "lower(COALESCE(l.email,'')) = ?2 AND t.status='sent' AND ((length(trim(COALESCE("
      "t.subject,''))) >= 8 AND instr(lower(COALESCE(m.subject,'')), lower(trim(t.subject))) > "
      "0) OR m.thread_root = t.message_id) ) ORDER BY m.date_ts DESC LIMIT 1",
      {like_literal(domain), address});
}

Result<std::optional<FoundMailRef>> found_mail_of(sql::Connection& c, const std::string& email,
                                                  std::string_view status) {
  // A sequence counts only when account, folder and uid are all noted, since the mail cannot be
  // located with one of them missing. If several qualify, the highest id wins.
  auto ref = sql::query_record<FoundMailRef>(
      c,
      "SELECT s.found_account AS account_id, s.found_folder AS folder, COALESCE("
      "s.found_uid_validity,0) AS uid_validity, s.found_uid AS uid FROM sequences s JOIN leads l "
      "ON l.id = s.lead_id WHERE l.email = ?1 AND s.status = ?2 AND s.found_uid IS NOT NULL AND "
      "s.found_folder IS NOT NULL AND s.found_account IS NOT NULL ORDER BY s.id DESC LIMIT 1",
      {unicode_lower(trim_unicode_white_space(email)), std::string(status)});
  // No matching row is an ordinary answer and becomes none; other errors go on to the caller.
  if (!ref && ref.error().text == sql::kNoRows) return std::optional<FoundMailRef>{};
  if (!ref) return std::move(ref).error();
  return std::optional<FoundMailRef>{std::move(*ref)};
}

Result<std::optional<std::int64_t>> find_bounce_message(sql::Connection& c,
                                                        const std::string& email,
                                                        std::int64_t since) {
  // Leaves the search to newest_bounce_report and passes on only the id of what it found.
  QD_TRY_ASSIGN(auto found, newest_bounce_report(c, email, since));
  if (!found) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{found->id};
}

}  // namespace qd
