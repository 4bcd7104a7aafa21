#include "outreach/outreach_runner.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "lib/debug_log.hpp"
#include "lib/email_address_check.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "lib/unicode_text.hpp"
#include "outreach/reply_detection.hpp"
#include "store/row_readers.hpp"
#include "store/row_record.hpp"
#include "store/settings.hpp"
#include "store/store_helpers.hpp"

namespace qd {

namespace {

// A touch that a quit or crash left "sending", with the address it was going to.
struct InterruptedTouch {
  std::int64_t id = 0;
  std::string address;
};

struct DueTouch {
  std::int64_t id = 0;
  std::string subject;
  std::string body;
};

// What a touch's greeting is filled from.
struct LeadGreeting {
  std::string name;
  std::string company;
};

struct LaterTouch {
  std::int64_t id = 0;
  std::int64_t send_at = 0;
};

// An active sequence with a touch due, and when its lead was last written to (0: never).
struct DueLead {
  std::int64_t sequence_id = 0;
  std::string email;
  std::int64_t since = 0;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::InterruptedTouch, "InterruptedTouch",
          {field("id", &InterruptedTouch::id), field("address", &InterruptedTouch::address)})
QD_RECORD(qd::DueTouch, "DueTouch",
          {field("id", &DueTouch::id), field("subject", &DueTouch::subject),
           field("body", &DueTouch::body)})
QD_RECORD(qd::LeadGreeting, "LeadGreeting",
          {field("name", &LeadGreeting::name), field("company", &LeadGreeting::company)})
QD_RECORD(qd::LaterTouch, "LaterTouch",
          {field("id", &LaterTouch::id), field("send_at", &LaterTouch::send_at)})
QD_RECORD(qd::DueLead, "DueLead",
          {field("sequence_id", &DueLead::sequence_id), field("email", &DueLead::email),
           field("since", &DueLead::since)})

namespace qd {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kLateAfter = 43201;  // more than 12 hours

struct QueuedTouch {
  std::string to, subject, body;
  std::int64_t touch_id = 0, sequence_id = 0, lead_id = 0;
  bool last = false;
};

std::optional<std::string> setting(sql::Connection& c, const char* key) {
  auto v = read_setting(c, key);
  return v ? *v : std::nullopt;
}

std::int64_t scalar_or(sql::Connection& c, std::string_view sql, const sql::Params& p,
                       std::int64_t fallback) {
  auto v = c.query_scalar<std::int64_t>(sql, p);
  return v ? *v : fallback;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

void stop_open_touches(sql::Connection& c, std::int64_t seq_id) {
  (void)c.execute(
      "UPDATE sequence_touches SET status='stopped' WHERE sequence_id=?1 AND status "
      "IN ('scheduled','sending')",
      {seq_id});
}

// Touches a quit or crash left "sending" may or may not have gone out: never resend them.
void stop_interrupted_sends(sql::Connection& c) {
  auto left = sql::query_records_skipping<InterruptedTouch>(
      c,
      "SELECT t.id AS id, COALESCE(l.email,'') AS address FROM sequence_touches t JOIN sequences "
      "s ON s.id = t.sequence_id LEFT JOIN leads l ON l.id = s.lead_id WHERE "
      "t.status='sending'");
  for (const auto& t : left) {
    if (!c.execute("UPDATE sequence_touches SET status='stopped' WHERE id=?1 AND "
                   "status='sending'",
                   {t.id}))
      continue;
    debug_log("outreach: touch " + std::to_string(t.id) + " to " + t.address +
              " was interrupted while sending — stopped, not sent again");
  }
}

// The checks and the send selection of one pass, under one hold of the lock.
struct PassResult {
  bool changed = false;
  std::vector<QueuedTouch> queue;
};

// Sends left today: the warm-up ramp, capped by the daily cap, less the last 24 hours' sends.
std::int64_t send_budget(sql::Connection& c, std::int64_t now) {
  const std::int64_t cap = daily_cap_from(setting(c, "outreach_daily_cap"));
  const std::int64_t sent_24h =
      scalar_or(c, "SELECT COUNT(*) FROM sequence_touches WHERE status='sent' AND sent_at >= ?1",
                {now - kDay}, 0);
  const std::int64_t first = scalar_or(
      c, "SELECT COALESCE(MIN(sent_at),0) FROM sequence_touches WHERE status='sent'", {}, 0);
  return std::max<std::int64_t>(std::min(warmup_ramp(now, first), cap) - sent_24h, 0);
}

// What the server said of the leads about to be mailed. Gated, only the sequences in
// `cleared` may send this run: those whose lead was looked for in every folder.
struct FiledCheck {
  bool gated = false;
  std::int64_t account_id = 0;  // the account searched
  std::unordered_set<std::int64_t> cleared;
  FiledMail mail;
};

std::string address_key(std::string_view email) {
  return unicode_lower(trim_unicode_white_space(email));
}

struct PassInputs {
  CorrespondenceMaps maps;
  std::vector<BounceReport> reports;
  std::int64_t now = 0;
  const FiledCheck* check = nullptr;
};

// The store's delivery reports and those found in the filed folders, newest first: one list
// for the one bounce rule.
std::vector<BounceReport> all_reports(sql::Connection& c, const FiledCheck& check) {
  std::vector<BounceReport> out = load_bounce_reports(c);
  if (check.mail.reports.empty()) return out;
  out.insert(out.end(), check.mail.reports.begin(), check.mail.reports.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const BounceReport& a, const BounceReport& b) { return a.date > b.date; });
  return out;
}

// Where a reply or bounce found outside the store lies, for "Read the reply" and "Read the
// bounce".
void record_found_mail(sql::Connection& c, std::int64_t sequence_id, const PassInputs& in,
                       std::int64_t index) {
  if (!in.check || index < 0 || static_cast<std::size_t>(index) >= in.check->mail.where.size())
    return;
  const FiledMessage& m = in.check->mail.where[static_cast<std::size_t>(index)];
  (void)c.execute(
      "UPDATE sequences SET found_account=?2, found_folder=?3, found_uid_validity=?4, "
      "found_uid=?5 WHERE id=?1",
      {sequence_id, in.check->account_id, m.folder, static_cast<std::int64_t>(m.uid_validity),
       static_cast<std::int64_t>(m.uid)});
}

// Ends a sequence whose lead bounced, replied or is closed; whether it did.
bool stop_if_finished(sql::Connection& c, const ActiveSequenceRow& seq, const PassInputs& in) {
  if (!seq.email.empty()) {
    const std::int64_t since =
        scalar_or(c, "SELECT COALESCE(MIN(send_at),0) FROM sequence_touches WHERE sequence_id=?1",
                  {seq.sequence_id}, 0);
    if (auto bounce = bounce_report_in(in.reports, seq.email, since)) {
      (void)c.execute("UPDATE sequences SET status='bounced', bounce_kind=?2 WHERE id=?1",
                      {seq.sequence_id, bounce_kind_text(bounce->kind)});
      if (bounce->report->filed) record_found_mail(c, seq.sequence_id, in, bounce->report->id);
      stop_open_touches(c, seq.sequence_id);
      (void)c.execute("UPDATE leads SET status='bounced' WHERE id=?1", {seq.lead_id});
      debug_log("outreach: " + seq.email + " bounced (" +
                std::string(bounce_kind_text(bounce->kind)) + ") — sequence stopped");
      return true;
    }
  }
  if (auto reply = lead_reply_in(in.maps, seq.lead_id, seq.email,
                                 in.check ? &in.check->mail.mail : nullptr)) {
    (void)c.execute("UPDATE sequences SET status='replied' WHERE id=?1", {seq.sequence_id});
    if (reply->filed) record_found_mail(c, seq.sequence_id, in, reply->id);
    stop_open_touches(c, seq.sequence_id);
    (void)c.execute(
        "UPDATE leads SET status='replied', replied_at=COALESCE(replied_at, ?2) WHERE id=?1",
        {seq.lead_id, in.now});
    return true;
  }
  auto closed = c.query_scalar<std::optional<std::string>>(
      "SELECT CASE WHEN outcome = 'won' THEN 'they are already your client' WHEN outcome IN "
      "('not_interested','archived') THEN outcome WHEN replied_at IS NOT NULL THEN 'already "
      "replied' ELSE NULL END FROM leads WHERE id=?1",
      {seq.lead_id});
  if (closed && *closed) {
    (void)c.execute("UPDATE sequences SET status='replied' WHERE id=?1 AND status='active'",
                    {seq.sequence_id});
    (void)c.execute(
        "UPDATE sequence_touches SET status='stopped' WHERE sequence_id=?1 AND "
        "status IN ('scheduled','sending','failed')",
        {seq.sequence_id});
    debug_log("outreach: refusing to mail " + seq.email + " — " + **closed);
    return true;
  }
  return false;
}

// A sequence's next due touch, claimed ("sending") and with its greeting filled. `spent` says
// whether the attempt counts against today's sends: a claim that fails does, a touch that
// is not due, waits after failures or keeps an unfilled merge token does not.
struct TouchPick {
  bool spent = false;
  std::optional<QueuedTouch> touch;
};

TouchPick pick_due_touch(sql::Connection& c, const ActiveSequenceRow& seq, std::int64_t now,
                         const OutreachState& state) {
  auto due = sql::query_record<DueTouch>(
      c,
      "SELECT id, subject, body FROM sequence_touches WHERE sequence_id=?1 AND status IN "
      "('scheduled','failed') AND send_at <= ?2 ORDER BY send_at ASC, step ASC LIMIT 1",
      {seq.sequence_id, now});
  if (!due) return {};
  // A touch that keeps failing waits; the later touches of its sequence wait with it.
  if (auto f = state.failures.find(due->id); f != state.failures.end() && f->second.retry_at > now)
    return {};
  const std::int64_t others =
      scalar_or(c,
                "SELECT COUNT(*) FROM sequence_touches WHERE sequence_id=?1 AND status IN "
                "('scheduled','failed') AND id != ?2",
                {seq.sequence_id, due->id}, 0);
  auto claimed = c.execute(
      "UPDATE sequence_touches SET status='sending' WHERE id=?1 AND status IN "
      "('scheduled','failed')",
      {due->id});
  if (!claimed || *claimed != 1) {
    debug_log("outreach: couldn't claim touch " + std::to_string(due->id) +
              " — not sending this tick");
    return {true, std::nullopt};
  }
  auto who = sql::query_record<LeadGreeting>(
      c, "SELECT COALESCE(name,'') AS name, COALESCE(company,'') AS company FROM leads WHERE id=?1",
      {seq.lead_id});
  const LeadGreeting lead = who ? *who : LeadGreeting{};
  std::string subject = fill_greeting_tokens(due->subject, lead.name, lead.company);
  std::string body = fill_greeting_tokens(due->body, lead.name, lead.company);
  if (subject.find("{{") != std::string::npos || body.find("{{") != std::string::npos) {
    (void)c.execute("UPDATE sequence_touches SET status='failed' WHERE id=?1", {due->id});
    debug_log_dedup("outreach_token_" + std::to_string(due->id),
                    "outreach: REFUSING to send touch " + std::to_string(due->id) + " to " +
                        seq.email + " — unfilled merge token");
    return {};
  }
  return {true, QueuedTouch{seq.email, std::move(subject), std::move(body), due->id,
                            seq.sequence_id, seq.lead_id, others == 0}};
}

// The card of each sequence says what held its touch this run, and nothing once nothing does.
void record_holds(sql::Connection& c, const std::vector<HeldTouch>& held) {
  (void)c.execute("UPDATE sequences SET held=NULL WHERE held IS NOT NULL");
  for (const auto& h : held)
    (void)c.execute("UPDATE sequences SET held=?2 WHERE id=?1", {h.sequence_id, h.why});
}

PassResult sequence_pass(sql::Connection& c, std::int64_t now, OutreachState& state,
                         const FiledCheck& check) {
  PassResult out;
  record_holds(c, state.held);
  auto active = c.query_map(
      "SELECT s.id AS sequence_id, s.lead_id AS lead_id, COALESCE(l.email,'') AS email FROM "
      "sequences s JOIN leads l ON l.id = s.lead_id WHERE s.status='active'",
      {}, active_sequence_row);
  if (!active || active->empty()) return out;

  std::int64_t budget = send_budget(c, now);
  int queued = 0;
  const PassInputs in{load_correspondence_maps(c), all_reports(c, check), now, &check};
  // The checks in one transaction: each statement would otherwise take and drop the store's
  // file locks, most of the pass's time. A pass that can't be committed claimed nothing.
  auto tx = sql::Transaction::begin(c);
  for (const auto& seq : *active) {
    if (stop_if_finished(c, seq, in)) {
      out.changed = true;
      continue;
    }
    if (budget < 1 || queued >= kOutreachPerCycle) continue;
    if (check.gated && !check.cleared.contains(seq.sequence_id)) continue;
    TouchPick pick = pick_due_touch(c, seq, now, state);
    if (pick.spent) {
      budget -= 1;
      queued += 1;
    }
    if (pick.touch) out.queue.push_back(std::move(*pick.touch));
  }
  if (tx && !tx->commit()) {
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    debug_log("outreach: the pass could not be stored — nothing sent this tick");
    return {};
  }
  return out;
}

// After a late send, the later touches keep their spacing from it and stay off weekends.
void shift_after_late_send(sql::Connection& c, std::int64_t seq_id, std::int64_t touch_id,
                           std::int64_t now, const WeekdayFn& weekday) {
  auto sched = c.query_scalar<std::optional<std::int64_t>>(
      "SELECT send_at FROM sequence_touches WHERE id=?1", {touch_id});
  if (!sched || !*sched) return;
  const std::int64_t shift = late_shift(now - **sched);
  if (shift == 0) return;
  (void)c.execute(
      "UPDATE sequence_touches SET send_at = send_at + ?2 WHERE sequence_id=?1 AND "
      "status='scheduled' AND send_at > ?3",
      {seq_id, shift, **sched});
  auto later = sql::query_records_skipping<LaterTouch>(
      c,
      "SELECT id, send_at FROM sequence_touches WHERE sequence_id=?1 AND status='scheduled' AND "
      "send_at > ?2",
      {seq_id, **sched});
  for (const auto& t : later) {
    const std::int64_t move = weekend_move(weekday ? weekday(t.send_at) : local_weekday(t.send_at));
    if (move)
      (void)c.execute("UPDATE sequence_touches SET send_at = send_at + ?2 WHERE id=?1",
                      {t.id, move});
  }
}

// Stops what an earlier process left "sending" (once per process); false when outreach is
// paused or the store cannot be had.
bool ready_to_send(Db& db, OutreachState& state) {
  auto g = db.lock();
  if (!g) return false;
  if (!state.recovered) {
    stop_interrupted_sends(g->conn());
    state.recovered = true;
  }
  return setting(g->conn(), "outreach_paused") != std::optional<std::string>("1");
}

// The account outreach sends from and its signature (English first).
struct OutreachSender {
  AccountRecord account;
  std::optional<std::string> signature;
};

std::optional<OutreachSender> outreach_sender(sql::Connection& c) {
  auto from = outreach_from_setting(c);
  if (!from) return std::nullopt;
  auto id = account_id_by_email(c, *from);
  if (!id) return std::nullopt;
  auto rec = load_account(c, *id);
  if (!rec) return std::nullopt;
  OutreachSender out{std::move(*rec), std::nullopt};
  auto html = c.query_scalar<std::string>(
      "SELECT html FROM signatures WHERE account_id=?1 ORDER BY (lang='en') DESC, lang LIMIT 1",
      {*id});
  if (html && !trim_unicode_white_space(*html).empty()) out.signature = *html;
  return out;
}

void record_sent(sql::Connection& c, const QueuedTouch& q, const std::string& message_id,
                 std::int64_t now, const WeekdayFn& weekday, OutreachState& state) {
  state.failures.erase(q.touch_id);
  shift_after_late_send(c, q.sequence_id, q.touch_id, now, weekday);
  (void)c.execute(
      "UPDATE sequence_touches SET status='sent', sent_at=?2, message_id=NULLIF(?3,'') WHERE id=?1",
      {q.touch_id, now, message_id});
  if (q.last) {
    (void)c.execute("UPDATE sequences SET status='done' WHERE id=?1", {q.sequence_id});
    (void)c.execute("UPDATE leads SET status='done' WHERE id=?1", {q.lead_id});
  }
}

// The touch waits, longer after each failure; whether its sequence was paused for failing
// too often.
bool record_failure(sql::Connection& c, const QueuedTouch& q, const AppError& error,
                    std::int64_t now, OutreachState& state) {
  debug_log("outreach send failed (touch " + std::to_string(q.touch_id) +
            "): " + app_error_display(error));
  (void)c.execute("UPDATE sequence_touches SET status='failed' WHERE id=?1", {q.touch_id});
  auto& f = state.failures[q.touch_id];
  f.count += 1;
  f.retry_at = now + (kFirstRetryDelay << std::min(f.count - 1, 20));
  if (f.count < kMaxSendFailures) return false;
  (void)c.execute("UPDATE sequences SET status='paused' WHERE id=?1 AND status='active'",
                  {q.sequence_id});
  debug_log("outreach: touch " + std::to_string(q.touch_id) + " to " + q.to + " failed " +
            std::to_string(kMaxSendFailures) + " times — sequence paused");
  state.failures.erase(q.touch_id);
  return true;
}

// The sequences that may send this run, in the order the pass takes them, with their leads'
// last touches; none when today's sends are used up.
std::vector<DueLead> due_leads(sql::Connection& c, std::int64_t now) {
  if (send_budget(c, now) < 1) return {};
  return sql::query_records_skipping<DueLead>(
      c,
      "SELECT s.id AS sequence_id, COALESCE(l.email,'') AS email, (SELECT "
      "COALESCE(MAX(t.sent_at),0) FROM sequence_touches t JOIN sequences o ON o.id = "
      "t.sequence_id WHERE o.lead_id = s.lead_id AND t.status='sent') AS since FROM sequences s "
      "JOIN leads l ON l.id = s.lead_id WHERE s.status='active' AND COALESCE(l.email,'') <> '' "
      "AND EXISTS (SELECT 1 FROM sequence_touches d WHERE d.sequence_id = s.id AND d.status IN "
      "('scheduled','failed') AND d.send_at <= ?1) LIMIT ?2",
      {now, static_cast<std::int64_t>(kFiledAsksPerRun)});
}

// One ask per address, from its last touch to any of its sequences. An address that is none
// is not asked (it would fail the search of every lead asked with it): its touch waits.
std::vector<FiledAsk> filed_asks(const std::vector<DueLead>& due) {
  std::vector<FiledAsk> asks;
  for (const auto& d : due) {
    const std::string key = address_key(d.email);
    if (email_address_problem(key)) continue;
    auto same = std::find_if(asks.begin(), asks.end(),
                             [&key](const FiledAsk& a) { return a.address == key; });
    if (same == asks.end())
      asks.push_back({key, d.since});
    else
      same->since = std::max(same->since, d.since);
  }
  return asks;
}

// The sequences whose lead was looked for everywhere may send; the others wait, said in the
// run's status and the log.
void settle_check(const std::vector<DueLead>& due, FiledCheck& check, OutreachState& state) {
  for (const auto& d : due) {
    std::string why;
    if (auto problem = email_address_problem(address_key(d.email))) {
      why = *problem + " Fix the lead's address or delete the lead.";
    } else if (auto unsearched = check.mail.unsearched.find(address_key(d.email));
               unsearched != check.mail.unsearched.end()) {
      why = unsearched->second;
    } else {
      check.cleared.insert(d.sequence_id);
      continue;
    }
    // An address with a line break would write a line of its own.
    const std::string to = has_control_character(d.email)
                               ? "the lead of sequence " + std::to_string(d.sequence_id)
                               : d.email;
    debug_log_dedup("outreach_held_" + std::to_string(d.sequence_id),
                    "outreach: holding the touch to " + to + " until the next run — " + why);
    state.held.push_back({d.sequence_id, d.email, std::move(why)});
  }
}

}  // namespace

std::int64_t daily_cap_from(const std::optional<std::string>& setting) {
  if (!setting) return kDefaultDailyCap;
  const auto v = parse_setting_i64(*setting);
  return v && *v >= 1 ? *v : kDefaultDailyCap;
}

std::int64_t warmup_ramp(std::int64_t now, std::int64_t first_sent) {
  if (first_sent < 1) return 15;
  const std::int64_t days = std::max<std::int64_t>((now - first_sent) / kDay, 0);
  return 15 + 5 * days;
}

std::string fill_greeting_tokens(std::string_view text, std::string_view name,
                                 std::string_view company) {
  const auto words = split_unicode_whitespace(name);
  const std::string first = words.empty() ? std::string() : std::string(words.front());
  const std::string firm = trim_unicode_white_space(company);
  std::string out(text);
  replace_all(out, "Dear {{first_name}},", first.empty() ? "Hello," : "Dear " + first + ",");
  replace_all(out, "{{first_name}}", first.empty() ? "there" : first);
  replace_all(out, "{{company}}", firm.empty() ? "your business" : firm);
  return out;
}

std::string outreach_html(std::string_view body, std::string_view signature_html) {
  std::string escaped(body);
  replace_all(escaped, "&", "&amp;");
  replace_all(escaped, "<", "&lt;");
  replace_all(escaped, ">", "&gt;");
  replace_all(escaped, "\n", "<br>");
  return "<div style=\"white-space:pre-wrap\">" + escaped + "</div><br><br>" +
         std::string(signature_html);
}

std::int64_t late_shift(std::int64_t delay) {
  if (delay < kLateAfter) return 0;
  return (delay + kDay - 1) / kDay * kDay;
}

std::int64_t weekend_move(int weekday) {
  return weekday == 6 ? 2 * kDay : weekday == 0 ? kDay : 0;
}

rt::Task<void> run_outreach(TaskContext ctx, const OutreachConfig& cfg, OutreachState& state) {
  auto db = ctx.db;
  if (!db || !ready_to_send(*db, state)) co_return;

  // Replies filed away on the server stop a sequence as inbox ones do: the leads about to be
  // mailed are looked for there first, outside the lock.
  state.held.clear();
  FiledCheck check;
  if (cfg.find_filed) {
    std::optional<OutreachSender> sender;
    std::vector<DueLead> due;
    {
      auto g = db->lock();
      if (!g) co_return;
      sender = outreach_sender(g->conn());
      if (sender) due = due_leads(g->conn(), ctx.clock.now_unix());
    }
    if (sender) {
      check.gated = true;
      check.account_id = sender->account.id;
      std::vector<FiledAsk> asks = filed_asks(due);
      if (!asks.empty()) {
        auto search = cfg.find_filed(sender->account, std::move(asks));
        check.mail = co_await std::move(search);
      }
      settle_check(due, check, state);
    }
  }

  PassResult pass;
  {
    auto g = db->lock();
    if (!g) co_return;
    pass = sequence_pass(g->conn(), ctx.clock.now_unix(), state, check);
  }
  if (pass.queue.empty()) {
    if (pass.changed) emit_quietly(ctx, kSequencesUpdatedEvent);
    co_return;
  }

  std::optional<OutreachSender> sender;
  {
    auto g = db->lock();
    if (!g) co_return;
    auto& c = g->conn();
    if (cfg.send) sender = outreach_sender(c);
    if (!sender) {
      for (const auto& q : pass.queue)
        (void)c.execute("UPDATE sequence_touches SET status='scheduled' WHERE id=?1", {q.touch_id});
    }
  }
  if (!sender) {
    if (pass.changed) emit_quietly(ctx, kSequencesUpdatedEvent);
    co_return;
  }

  bool sent_any = false;
  for (const auto& q : pass.queue) {
    SendInput mail;
    mail.account_id = sender->account.id;
    mail.to = q.to;
    mail.subject = q.subject;
    mail.body = q.body;
    if (sender->signature) mail.html = outreach_html(q.body, *sender->signature);
    Result<std::string> r = co_await cfg.send(sender->account, mail);

    auto g = db->lock();
    if (!g) co_return;
    if (r) {
      record_sent(g->conn(), q, *r, ctx.clock.now_unix(), cfg.weekday, state);
      sent_any = true;
    } else if (record_failure(g->conn(), q, r.error(), ctx.clock.now_unix(), state)) {
      pass.changed = true;
    }
  }
  if (sent_any || pass.changed) emit_quietly(ctx, kSequencesUpdatedEvent);
}

}  // namespace qd
