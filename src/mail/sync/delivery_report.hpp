#pragma once
// Delivery-failure reports: told by their sender, the mail system's own daemon or postmaster.
// The bounce check reads the reports of the same senders.
#include <string_view>

namespace qd {

// True when the address names the mailer daemon or the postmaster, in any case.
bool is_delivery_report_sender(std::string_view from_addr);

// The same test in SQL, over a `messages` row's from_addr.
#define QD_DELIVERY_REPORT_SENDER_SQL \
  "(instr(lower(from_addr), 'mailer-daemon') > 0 OR instr(lower(from_addr), 'postmaster') > 0)"

}  // namespace qd
