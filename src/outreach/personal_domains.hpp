#pragma once
// Consumer mailbox domains: a lead there is one person, not a company, so neither a rejection
// nor reply detection treats the domain as the lead's company.
#include <array>
#include <string>
#include <string_view>

namespace qd {

inline constexpr std::array<std::string_view, 36> kPersonalMailDomains = {
    "gmail.com",     "googlemail.com", "aol.com",       "yahoo.com",  "yahoo.co.uk",
    "yahoo.fr",      "hotmail.com",    "hotmail.co.uk", "hotmail.fr", "outlook.com",
    "outlook.fr",    "live.com",       "live.co.uk",    "msn.com",    "icloud.com",
    "me.com",        "mac.com",        "gmx.com",       "gmx.de",     "gmx.net",
    "web.de",        "protonmail.com", "proton.me",     "mail.com",   "yandex.com",
    "zoho.com",      "orange.fr",      "wanadoo.fr",    "free.fr",    "laposte.net",
    "libero.it",     "virgilio.it",    "t-online.de",   "sfr.fr",     "bluewin.ch",
    "btinternet.com"};

// Exact comparison: callers pass a lower-cased domain.
bool is_personal_mail_domain(std::string_view domain);

// The text after the last "@" (the whole text without one), trimmed and lower-cased.
std::string email_domain(std::string_view address);

}  // namespace qd
