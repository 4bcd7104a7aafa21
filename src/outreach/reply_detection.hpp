#pragma once
// Deciding from the synchronised mail whether a lead has answered or an address bounced.
// Every routine runs on the caller's locked connection; a store failure answers "no".
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/result.hpp"
#include "outreach/reply_mail.hpp"
#include "store/sqlite.hpp"

namespace qd {

enum class BounceKind { Hard, Soft, Unknown };
std::string_view bounce_kind_text(BounceKind k);  // "hard", "soft", "unknown"

// The class of a delivery-failure report's text (any case).
BounceKind classify_bounce(std::string_view report_text);

// True when `text` names `address` as a whole address: no local-part character right before
// it, no domain character right after it (a full stop that ends a sentence is no domain
// character). ASCII case is ignored.
bool names_address(std::string_view text, std::string_view address);

// What one report's text says of the address. A report with status fields goes by them: a
// failure of the address is classified by its recipient's fields, a delay, a delivery or an
// address they don't name is none. A report without them counts when its text names the
// address and announces more than a delay. None when the report is no failure for it.
std::optional<BounceKind> report_bounce(std::string_view report_text, std::string_view address);

// The newest delivery-failure report in INBOX received at or after `since` that reports a
// failure for the address, classified; none when there is none.
std::optional<BounceKind> bounce_check(sql::Connection& c, std::string_view address,
                                       std::int64_t since);

// The same report with its message row; an error when the store can't be read.
struct FoundBounce {
  std::int64_t id = 0;
  BounceKind kind = BounceKind::Unknown;
};
Result<std::optional<FoundBounce>> newest_bounce_report(sql::Connection& c,
                                                        std::string_view address,
                                                        std::int64_t since);

// Every delivery-failure report in INBOX, newest first, read once for a pass over many leads.
std::vector<BounceReport> load_bounce_reports(sql::Connection& c);
// bounce_check over reports read beforehand (newest first), with the report that says so.
struct ReportedBounce {
  BounceKind kind = BounceKind::Unknown;
  const BounceReport* report = nullptr;
};
std::optional<ReportedBounce> bounce_report_in(const std::vector<BounceReport>& reports,
                                               std::string_view address, std::int64_t since);
std::optional<BounceKind> bounce_check_in(const std::vector<BounceReport>& reports,
                                          std::string_view address, std::int64_t since);

// True when the lower-cased subject contains an out-of-office or delivery-report phrase.
bool is_auto_reply_subject(std::string_view lowered_subject);

// The subject trimmed, lower-cased and without its leading reply and forward prefixes.
std::string strip_reply_prefixes(std::string_view subject);

// A touch we sent: its subject trimmed and lower-cased, when it went out and the Message-ID
// it went out with (empty when not known).
struct SentTouch {
  std::string subject;
  std::int64_t sent_at = 0;
  std::string message_id;
};

struct CorrespondenceMaps {
  std::shared_ptr<const MailCorrespondence> mail;  // never null
  // The distinct sent touches of every lead, read with the maps rather than once per lead.
  std::unordered_map<std::int64_t, std::vector<SentTouch>> sent_touches_by_lead;
  // By lead: the inbox rows in the thread of a touch sent to it.
  std::unordered_map<std::int64_t, std::unordered_set<std::int64_t>> threaded_rows_by_lead;
};

CorrespondenceMaps load_correspondence_maps(sql::Connection& c);

// The message in which the lead answered: mail from its address, or from its company domain
// in the thread of a touch we sent (under its subject, or in the thread its Message-ID began), that
// did not arrive within two minutes of our own mail. `filed` is more mail, found in folders the
// store doesn't hold and added by add_received_mail; it is read by the same rule. `filed` tells
// which map `id` is of: a message row of the store, else the id the filed mail was added under.
struct LeadReply {
  bool filed = false;
  std::int64_t id = 0;
};
std::optional<LeadReply> lead_reply_in(const CorrespondenceMaps& maps, std::int64_t lead_id,
                                       std::string_view address,
                                       const MailCorrespondence* filed = nullptr);
bool lead_reply_by_subject(const CorrespondenceMaps& maps, std::int64_t lead_id,
                           std::string_view address, const MailCorrespondence* filed = nullptr);

// Marks every lead not yet replied whose reply is in the store, ends its open sequences and
// returns how many were marked.
std::uint64_t detect_lead_replies(sql::Connection& c, std::int64_t now);

}  // namespace qd
