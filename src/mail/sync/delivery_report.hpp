#pragma once
// Delivery-failure reports: told by their sender, the mail system's own daemon or postmaster.
// The bounce check reads the reports of the same senders.
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// True when the address names the mailer daemon or the postmaster, in any case.
bool is_delivery_report_sender(std::string_view from_addr);

// The same test in SQL, over a `messages` row's from_addr.
#define QD_DELIVERY_REPORT_SENDER_SQL \
  "(instr(lower(from_addr), 'mailer-daemon') > 0 OR instr(lower(from_addr), 'postmaster') > 0)"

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
