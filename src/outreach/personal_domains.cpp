/*
 * Extracts the domain of a mail address and tests a domain against the fixed list of consumer
 * mailbox domains.
 */
#include "outreach/personal_domains.hpp"

#include <algorithm>

#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"

namespace qd {

bool is_personal_mail_domain(std::string_view domain) {
  return std::find(kPersonalMailDomains.begin(), kPersonalMailDomains.end(), domain) !=
         kPersonalMailDomains.end();
}

std::string email_domain(std::string_view address) {
  // The last "@" counts, since a quoted local part may contain one.
  const auto at = address.rfind('@');
  const std::string_view tail = at == std::string_view::npos ? address : address.substr(at + 1);
  return unicode_lower(trim_unicode_white_space(tail));
}

}  // namespace qd
