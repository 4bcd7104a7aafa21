#pragma once
// Delivery-failure reports: told by their sender, the mail system's own daemon or postmaster.
// The bounce check reads the reports of the same senders.
#include <string_view>

namespace qd {

// True when the address names the mailer daemon or the postmaster, in any case.
bool is_delivery_report_sender(std::string_view from_addr);

}  // namespace qd
