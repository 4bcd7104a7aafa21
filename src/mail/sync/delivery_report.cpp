#include "mail/sync/delivery_report.hpp"

#include "lib/ascii_text.hpp"

namespace qd {

bool is_delivery_report_sender(std::string_view from_addr) {
  const std::string a = ascii_lowered(from_addr);
  return a.find("mailer-daemon") != std::string::npos || a.find("postmaster") != std::string::npos;
}

}  // namespace qd
