/*
 * Decides whether a delivery report tells of a bounce for an address and whether a lead has
 * answered our mail. For bounces, report_bounce matches a report to the address and classifies it
 * by phrase lists, both for a query on the store and for reports read beforehand. For answers,
 * load_correspondence_maps gathers mail, sent touches and thread rows once, and lead_reply_in
 * searches those maps without a query. detect_lead_replies runs that search over the leads still
 * open and writes the outcome back.
 */
#include "outreach/reply_detection.hpp"

#include <algorithm>
#include <array>

#include "lib/ascii_text.hpp"
#include "lib/debug_log.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "mail/sync/delivery_report.hpp"
#include "outreach/lead_state.hpp"
#include "outreach/personal_domains.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

struct SentTouchRow {
  std::int64_t lead_id = 0;
  std::string subject;
  std::int64_t sent_at = 0;
  std::string message_id;
};

struct OpenLead {
  std::int64_t id = 0;
  std::string email;
};

}  // namespace
}  // namespace qd

// The fields match the columns of the SELECT statements below in name and order, so change both
// together. The macro stands outside namespace qd, hence the closing and reopening.
QD_RECORD(qd::SentTouchRow, "SentTouchRow",
          {field("lead_id", &SentTouchRow::lead_id), field("subject", &SentTouchRow::subject),
           field("sent_at", &SentTouchRow::sent_at),
           field("message_id", &SentTouchRow::message_id)})
QD_RECORD(qd::OpenLead, "OpenLead", {field("id", &OpenLead::id), field("email", &OpenLead::email)})

namespace qd {

namespace {

// Tried before kSoftPhrases, so a text with both kinds is hard: "550 mailbox full" gives Hard
// through "550". Entries must be lower case, because classify_bounce lowers the text and not the
// phrases.
constexpr std::array<std::string_view, 14> kHardPhrases = {"550",
                                                           "551",
                                                           "553",
                                                           "554",
                                                           "5.1.1",
                                                           "5.1.10",
                                                           "5.4.1",
                                                           "no mailbox by that name",
                                                           "user unknown",
                                                           "unknown user",
                                                           "no such user",
                                                           "does not exist",
                                                           "recipient rejected",
                                                           "address rejected"};

constexpr std::array<std::string_view, 12> kSoftPhrases = {"421",
                                                           "450",
                                                           "451",
                                                           "452",
                                                           "4.2.2",
                                                           "4.3.1",
                                                           "mailbox full",
                                                           "over quota",
                                                           "quota exceeded",
                                                           "insufficient storage",
                                                           "greylist",
                                                           "try again later"};

// Entries must be lower case; some are also listed without accents, as the search is for exact
// bytes. The list also decides what mail is kept: add_received in reply_mail.cpp drops a message
// whose subject contains one, so too general a phrase would hide real answers.
constexpr std::array<std::string_view, 37> kAutoReplyPhrases = {"out of office",
                                                                "out-of-office",
                                                                "automatic reply",
                                                                "auto-reply",
                                                                "auto reply",
                                                                "autoreply",
                                                                "away from my desk",
                                                                "réponse automatique",
                                                                "reponse automatique",
                                                                "absence du bureau",
                                                                "message d'absence",
                                                                "je suis absent",
                                                                "actuellement absent",
                                                                "abwesenheit",
                                                                "automatische antwort",
                                                                "abwesenheitsnotiz",
                                                                "nicht im büro",
                                                                "nicht im buero",
                                                                "außer haus",
                                                                "ausser haus",
                                                                "risposta automatica",
                                                                "fuori sede",
                                                                "assente dall'ufficio",
                                                                "sono fuori ufficio",
                                                                "respuesta automática",
                                                                "respuesta automatica",
                                                                "fuera de la oficina",
                                                                "ausente de la oficina",
                                                                "resposta automática",
                                                                "resposta automatica",
                                                                "ausente do escritório",
                                                                "fora do escritório",
                                                                "automatisch antwoord",
                                                                "afwezig",
                                                                "niet op kantoor",
                                                                "undeliverable",
                                                                "delivery status notification"};

// No entry is the beginning of another, so their order doesn't change what strip_reply_prefixes
// removes. "re :" is listed because a space before the colon would otherwise stop the match.
constexpr std::array<std::string_view, 11> kReplyPrefixes = {
    "re:", "re :", "rv:", "tr:", "fw:", "fwd:", "aw:", "wg:", "r:", "réf:", "ref:"};

// Auto-answers arrive within this many seconds of our own mail.
constexpr std::int64_t kAutoAnswerWindow = 120;
// Shorter touch subjects say too little to match a colleague's reply.
constexpr std::size_t kMinTouchSubjectBytes = 8;

// Bytes from 0x80 up belong to non-ASCII UTF-8 characters and count as letters, so an accented
// letter next to an address extends it. As signed chars they would be negative and fail the last
// test.
bool is_alnum_or_high(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch >= 0x80;
}

bool is_local_part_char(unsigned char ch) {
  return is_alnum_or_high(ch) ||
         std::string_view("!#$%&'*+-/=?^_`{|}~.").find(static_cast<char>(ch)) !=
             std::string_view::npos;
}

bool is_domain_char(unsigned char ch) {
  return is_alnum_or_high(ch) || ch == '-';
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// The latest value of an ascending list that is at most `limit`.
std::optional<std::int64_t> latest_at_most(const std::vector<std::int64_t>& sorted,
                                           std::int64_t limit) {
  // upper_bound finds the first value above the limit, so the one before it is the answer. With
  // {100, 200}, a limit of 200 gives 200, and a limit of 99 gives none.
  auto it = std::upper_bound(sorted.begin(), sorted.end(), limit);
  if (it == sorted.begin()) return std::nullopt;
  return *std::prev(it);
}

// The latest date of a list by date that is at most `limit`.
std::optional<std::int64_t> latest_at_most(const std::vector<SentDate>& sorted,
                                           std::int64_t limit) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), limit,
                             [](std::int64_t l, const SentDate& s) { return l < s.date; });
  if (it == sorted.begin()) return std::nullopt;
  return std::prev(it)->date;
}

}  // namespace

std::string_view bounce_kind_text(BounceKind k) {
  switch (k) {
    case BounceKind::Hard:
      return "hard";
    case BounceKind::Soft:
      return "soft";
    case BounceKind::Unknown:
      break;
  }
  return "unknown";
}

BounceKind classify_bounce(std::string_view report_text) {
  const std::string text = unicode_lower(report_text);
  for (auto p : kHardPhrases)
    if (contains(text, p)) return BounceKind::Hard;
  for (auto p : kSoftPhrases)
    if (contains(text, p)) return BounceKind::Soft;
  return BounceKind::Unknown;
}

bool names_address(std::string_view text, std::string_view address) {
  if (address.empty()) return false;
  const std::string hay = ascii_lowered(text);
  const std::string needle = ascii_lowered(address);
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) {
    const bool clean_before =
        pos == 0 || !is_local_part_char(static_cast<unsigned char>(hay[pos - 1]));
    const std::size_t end = pos + needle.size();
    bool clean_after = end == hay.size();
    if (!clean_after) {
      const auto next = static_cast<unsigned char>(hay[end]);
      if (next == '.') {
        // A full stop ends the address unless the domain goes on after it.
        clean_after =
            end + 1 == hay.size() || !is_domain_char(static_cast<unsigned char>(hay[end + 1]));
      } else {
        clean_after = !is_domain_char(next);
      }
    }
    if (clean_before && clean_after) return true;
  }
  return false;
}

std::optional<BounceKind> report_bounce(std::string_view report_text, std::string_view address) {
  const auto recipients = reported_recipients(report_text);
  if (recipients.empty()) {
    // A plain notice that delivery is still being tried stops nothing; the failure notice
    // comes later if it fails.
    if (!names_address(report_text, address) || announces_delay_only(report_text))
      return std::nullopt;
    return classify_bounce(report_text);
  }
  // The text names more addresses than the report is about (its sender's, the returned
  // headers'): the status fields name those it is about.
  const std::string a = ascii_lowered(trim_unicode_white_space(address));
  // The first recipient that failed and lists the address decides. The comparison is exact, so it
  // relies on lower-cased entries in r.addresses.
  for (const auto& r : recipients) {
    if (!delivery_failed(r) ||
        std::find(r.addresses.begin(), r.addresses.end(), a) == r.addresses.end())
      continue;
    // The human part words the reason of a report on one recipient, often the only words.
    const BounceKind k = classify_bounce(r.fields);
    // With one recipient, fields that match no phrase fall back to the whole text. With several,
    // Unknown stands, since a phrase elsewhere in the text may belong to another recipient: "550"
    // given for bob@ must not make ann@'s failure hard.
    if (k != BounceKind::Unknown || recipients.size() > 1) return k;
    return classify_bounce(report_text);
  }
  // Status fields that report no failure for this address outweigh any mention of it elsewhere in
  // the text.
  return std::nullopt;
}

Result<std::optional<FoundBounce>> newest_bounce_report(sql::Connection& c,
                                                        std::string_view address,
                                                        std::int64_t since) {
  const std::string a = trim_unicode_white_space(address);
  if (a.empty()) return std::optional<FoundBounce>{};
  // "Contains" narrows the reports in the store; the address boundary and the report's status
  // fields are read here, newest first, so that a report on joann@ or a delay never ends
  // ann@'s sequence.
  QD_TRY_ASSIGN(
      auto st,
      c.prepare("SELECT id, COALESCE(subject,'') || ' ' || COALESCE(snippet,'') || ' ' || "
                "COALESCE(body_text,'') FROM messages WHERE folder='INBOX' AND date_ts >= ?2 "
                "AND " QD_DELIVERY_REPORT_SQL
                " AND (instr(lower(COALESCE(subject,'')), lower(?1)) > 0 OR "
                "instr(lower(COALESCE(snippet,'')), lower(?1)) > 0 OR "
                "instr(lower(COALESCE(body_text,'')), lower(?1)) > 0) ORDER BY date_ts DESC"));
  // ?1 is the address and ?2 the lower bound of the date. instr takes the address literally,
  // whereas LIKE would read "_" in it as a wildcard.
  QD_TRY(st.bind({a, since}));
  for (;;) {
    QD_TRY_ASSIGN(const bool has, st.step());
    if (!has) return std::optional<FoundBounce>{};
    auto id = st.row().get<std::int64_t>(0);
    auto text = st.row().get<std::string>(1);
    if (!id || !text) continue;
    if (auto kind = report_bounce(*text, a)) return std::optional<FoundBounce>{{*id, *kind}};
  }
}

// Folds a store error into "none"; newest_bounce_report keeps the two apart.
std::optional<BounceKind> bounce_check(sql::Connection& c, std::string_view address,
                                       std::int64_t since) {
  auto found = newest_bounce_report(c, address, since);
  if (!found || !*found) return std::nullopt;
  return (*found)->kind;
}

std::vector<BounceReport> load_bounce_reports(sql::Connection& c) {
  return bounce_reports(c);
}

std::optional<ReportedBounce> bounce_report_in(const std::vector<BounceReport>& reports,
                                               std::string_view address, std::int64_t since) {
  const std::string a = trim_unicode_white_space(address);
  if (a.empty()) return std::nullopt;
  for (const auto& r : reports) {
    // A report dated exactly `since` still counts, as in the SQL of newest_bounce_report. Stopping
    // here is right only while the list is in descending date order.
    if (r.date < since) break;  // newest first
    // The pointer refers to an element of `reports`, so it ends with that vector or with a change
    // that moves its elements.
    if (auto kind = report_bounce(r.text, a)) return ReportedBounce{*kind, &r};
  }
  return std::nullopt;
}

std::optional<BounceKind> bounce_check_in(const std::vector<BounceReport>& reports,
                                          std::string_view address, std::int64_t since) {
  auto found = bounce_report_in(reports, address, since);
  if (!found) return std::nullopt;
  return found->kind;
}

// The caller lowers the subject first: "ABWESENHEIT" as sent would match nothing. A phrase counts
// anywhere, so "re: automatic reply: offer" is one too.
bool is_auto_reply_subject(std::string_view lowered_subject) {
  for (auto p : kAutoReplyPhrases)
    if (contains(lowered_subject, p)) return true;
  return false;
}

std::string strip_reply_prefixes(std::string_view subject) {
  std::string s = unicode_lower(trim_unicode_white_space(subject));
  // Each pass removes one prefix and starts the list anew, so mixed chains go: "RE: Fwd: Offer"
  // becomes "fwd: offer", then "offer". The loop ends at a pass that removes nothing. A subject of
  // prefixes alone comes back empty, which lead_reply_in skips.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (auto p : kReplyPrefixes) {
      if (s.compare(0, p.size(), p) == 0) {
        s = trim_unicode_white_space(std::string_view(s).substr(p.size()));
        stripped = true;
        break;
      }
    }
  }
  return s;
}

namespace {

// The inbox rows in the thread a touch began, by the touch's lead: one look-up in the index of
// thread roots per touch sent with a known Message-ID.
void find_threaded_rows(sql::Connection& c, CorrespondenceMaps& maps) {
  auto st = c.prepare(
      "SELECT s.lead_id, m.id FROM sequence_touches t JOIN sequences s ON s.id = t.sequence_id "
      "JOIN messages m ON m.thread_root = t.message_id WHERE t.status = 'sent' AND t.message_id "
      "IS NOT NULL AND m.thread_root IS NOT NULL AND m.folder = 'INBOX'");
  // The map then stays empty, and store mail from a colleague can still match by subject in
  // lead_reply_in.
  if (!st) return;
  for (;;) {
    auto has = st->step();
    if (!has || !*has) return;
    const auto lead = st->row().get<std::int64_t>(0);
    const auto row = st->row().get<std::int64_t>(1);
    if (lead && row) maps.threaded_rows_by_lead[*lead].insert(*row);
  }
}

}  // namespace

CorrespondenceMaps load_correspondence_maps(sql::Connection& c) {
  CorrespondenceMaps maps;
  maps.mail = mail_correspondence(c);
  // If this can't be read, leads have no touches: the match by address still works, while the one
  // by domain finds nothing. DISTINCT merges touches of one lead that are the same in all four
  // columns.
  if (auto st = c.prepare("SELECT DISTINCT s.lead_id, COALESCE(t.subject,'') AS subject, "
                          "COALESCE(t.sent_at,0) AS sent_at, COALESCE(t.message_id,'') AS "
                          "message_id FROM sequence_touches t JOIN sequences s ON s.id = "
                          "t.sequence_id WHERE t.status = 'sent'")) {
    auto read = sql::record_reader<SentTouchRow>();
    for (;;) {
      auto has = st->step();
      if (!has || !*has) break;
      auto t = read(st->row());
      if (!t) continue;
      // The subject gets the same trimming and lowering as strip_reply_prefixes gives the received
      // one, so lead_reply_in can compare them byte for byte.
      maps.sent_touches_by_lead[t->lead_id].push_back(
          {unicode_lower(trim_unicode_white_space(t->subject)), t->sent_at,
           std::move(t->message_id)});
    }
  }
  find_threaded_rows(c, maps);
  return maps;
}

std::optional<LeadReply> lead_reply_in(const CorrespondenceMaps& maps, std::int64_t lead_id,
                                       std::string_view address, const MailCorrespondence* filed) {
  // The maps are keyed by lower-cased addresses and domains, so the address must have the same
  // form before the look-ups.
  const std::string a = unicode_lower(trim_unicode_white_space(address));
  if (a.empty()) return std::nullopt;
  const std::string d = email_domain(a);
  // Gives the reference below something lasting to bind to for a lead without touches.
  static const std::vector<SentTouch> kNone;
  const auto found = maps.sent_touches_by_lead.find(lead_id);
  const std::vector<SentTouch>& touches =
      found == maps.sent_touches_by_lead.end() ? kNone : found->second;
  std::vector<std::int64_t> touch_times;
  for (const auto& t : touches)
    if (t.sent_at > 0) touch_times.push_back(t.sent_at);
  std::sort(touch_times.begin(), touch_times.end());
  const auto sent_to_domain = maps.mail->sent_by_domain.find(d);

  // Mail that arrives within two minutes of our own is taken for an automatic answer.
  auto counts = [&](std::int64_t date) {
    // Only our latest mail up to the message matters, be it a touch or other mail to the domain.
    // With a touch at 1000 and other mail at 5000, a message at 5060 is 60 seconds late and
    // doesn't count; at 5120 it does. A message older than everything we sent counts.
    std::optional<std::int64_t> last = latest_at_most(touch_times, date);
    if (sent_to_domain != maps.mail->sent_by_domain.end()) {
      if (auto s = latest_at_most(sent_to_domain->second, date))
        last = std::max(last.value_or(*s), *s);
    }
    return !last || date - *last >= kAutoAnswerWindow;
  };
  // Needs no touch or subject: any mail from the address itself that passes `counts` is an answer.
  // The list is in row order, so the lowest id that passes is returned, not the newest message.
  auto by_address = [&](const MailCorrespondence& m) -> std::optional<std::int64_t> {
    if (auto it = m.inbox_by_address.find(a); it != m.inbox_by_address.end()) {
      for (const auto& e : it->second)
        if (counts(e.date)) return e.id;
    }
    return std::nullopt;
  };
  const auto threaded = maps.threaded_rows_by_lead.find(lead_id);
  // Whether a message answers in the thread a touch of ours began: the store's rows were looked
  // up beforehand, mail found elsewhere carries its thread's root.
  auto in_touch_thread = [&](const MailCorrespondence& m, const DatedSubject& e, bool is_filed) {
    // Ids of filed mail aren't message rows, so only ids of the store may be looked up in
    // threaded_rows_by_lead.
    if (!is_filed)
      return threaded != maps.threaded_rows_by_lead.end() && threaded->second.contains(e.id);
    // add_received stores only non-empty roots, so a touch with an unknown, empty Message-ID can't
    // match here.
    const auto root = m.thread_roots.find(e.id);
    return root != m.thread_roots.end() &&
           std::any_of(touches.begin(), touches.end(),
                       [&](const SentTouch& t) { return t.message_id == root->second; });
  };
  // A colleague's answer in the thread of a touch we sent.
  auto by_domain = [&](const MailCorrespondence& m, bool is_filed) -> std::optional<std::int64_t> {
    // Without a touch there is no thread or subject a colleague could be answering.
    if (touches.empty()) return std::nullopt;
    // Consumer mailbox domains have no list here, because add_received leaves them out; two
    // strangers at one provider aren't taken for colleagues.
    auto it = m.inbox_by_domain.find(d);
    if (it == m.inbox_by_domain.end()) return std::nullopt;
    for (const auto& e : it->second) {
      if (!counts(e.date)) continue;
      if (in_touch_thread(m, e, is_filed)) return e.id;
      const std::string stripped = strip_reply_prefixes(e.subject);
      // Nothing is left of a subject such as "Re:", but a later message may still match.
      if (stripped.empty()) continue;
      // The touch's subject may stand anywhere in the answer's: "your website" (12 bytes) is found
      // in "your website - next week". "hello" (5 bytes) is too short to be tried.
      for (const auto& t : touches)
        if (t.subject.size() >= kMinTouchSubjectBytes && contains(stripped, t.subject)) return e.id;
    }
    return std::nullopt;
  };
  // The address is tried in both maps before the domain in either, so the lead's own answer wins
  // over a colleague's even when only the filed mail holds it.
  if (auto id = by_address(*maps.mail)) return LeadReply{false, *id};
  if (filed)
    if (auto id = by_address(*filed)) return LeadReply{true, *id};
  if (auto id = by_domain(*maps.mail, false)) return LeadReply{false, *id};
  if (filed)
    if (auto id = by_domain(*filed, true)) return LeadReply{true, *id};
  return std::nullopt;
}

// Applies the whole rule of lead_reply_in, by address and thread as well as by subject.
bool lead_reply_by_subject(const CorrespondenceMaps& maps, std::int64_t lead_id,
                           std::string_view address, const MailCorrespondence* filed) {
  return lead_reply_in(maps, lead_id, address, filed).has_value();
}

std::uint64_t detect_lead_replies(sql::Connection& c, std::int64_t now) {
  auto st = c.prepare(
      "SELECT id, COALESCE(email,'') AS email FROM leads WHERE replied_at IS NULL AND "
      "COALESCE(email,'') <> ''");
  if (!st) return 0;
  // The leads are gathered in full before any is updated, so the UPDATE doesn't change a table
  // this SELECT is still walking.
  std::vector<OpenLead> leads;
  auto read = sql::record_reader<OpenLead>();
  for (;;) {
    auto has = st->step();
    // A failure part way gives up before anything is marked; the leads stay open for the next
    // call.
    if (!has) return 0;
    if (!*has) break;
    if (auto lead = read(st->row())) leads.push_back(std::move(*lead));
  }
  if (leads.empty()) return 0;
  const CorrespondenceMaps maps = load_correspondence_maps(c);
  std::uint64_t marked = 0;
  for (const auto& lead : leads) {
    if (!lead_reply_by_subject(maps, lead.id, lead.email)) continue;
    (void)c.execute(
        "UPDATE leads SET status='replied', replied_at=COALESCE(replied_at, ?2) WHERE id=?1",
        {lead.id, now});
    (void)close_lead_sequences(c, lead.id);
    debug_log("outreach: " + lead.email + " has already replied — sequences stopped, lead marked");
    ++marked;
  }
  return marked;
}

}  // namespace qd
