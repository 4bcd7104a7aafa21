#pragma once
// Delivery reports: a message in the standard form (a multipart/report with a delivery-status
// part), whoever sent it (Exchange writes from a "MicrosoftExchange…@" address), or any
// message from the mail system's own daemon or postmaster, which may write plain text. The
// synchronisation fetches their bodies and the bounce checks read them; both go by this rule.
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// True when the address names the mailer daemon or the postmaster, in any case.
bool is_delivery_report_sender(std::string_view from_addr);

// True for a message in the standard form or from a report sender.
bool is_delivery_report(std::string_view from_addr, bool standard_form);

// The sender test in SQL, over a `messages` row's from_addr.
#define QD_DELIVERY_REPORT_SENDER_SQL \
  "(instr(lower(from_addr), 'mailer-daemon') > 0 OR instr(lower(from_addr), 'postmaster') > 0)"
// The whole rule over a `messages` row. The form's column comes after the bodies: a statement
// over many rows finds the standard ones through idx_msg_delivery_reports instead.
#define QD_DELIVERY_REPORT_SQL "(" QD_DELIVERY_REPORT_SENDER_SQL " OR delivery_report = 1)"

// True when a report without status fields announces only a delay: it says delivery goes on
// being tried ("THIS IS A WARNING MESSAGE ONLY", "will be retried", "Delivery Status
// Notification (Delay)") and gives no permanent failure (no 5.x.x status, no 5xx reply).
bool announces_delay_only(std::string_view text);

// One recipient of a report's status part (the fields of RFC 3464), as the stored text of a
// report carries them.
struct ReportedRecipient {
  std::vector<std::string> addresses;  // Final- and Original-Recipient, ASCII lower-cased
  std::string action;                  // lower-cased first word; "" when not given
  std::string status;                  // "5.1.1"; "" when not given
  std::string fields;                  // the recipient's fields as written
};

// The recipients of every status part in `text`: the runs of field lines between blank lines
// that name a Final- or Original-Recipient. None in a report written for people only.
std::vector<ReportedRecipient> reported_recipients(std::string_view text);

// Whether delivery to the recipient failed for good: an action "failed", else a 5.x.x status;
// a delay, a delivery or a 4.x.x status is no failure. A recipient the report says nothing
// more about counts as failed, as a plain report naming an address does.
bool delivery_failed(const ReportedRecipient& r);

}  // namespace qd
