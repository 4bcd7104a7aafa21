#pragma once
// Small store look-ups shared by the outreach commands and the background worker. Both run
// on the caller's locked connection and treat a store failure as "nothing found".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"

namespace qd {

// The setting `outreach_from`, trimmed; none when it is missing, NULL, blank or unreadable.
std::optional<std::string> outreach_from_setting(sql::Connection& c);

// The id of the account whose address equals `email` ignoring ASCII case; none when there is
// no such account or the query fails.
std::optional<std::int64_t> account_id_by_email(sql::Connection& c, std::string_view email);

// An integer kept as settings text (a cursor, a time stamp): surrounding Unicode white space and
// a leading '+' are allowed; anything else reads as none.
std::optional<std::int64_t> parse_setting_i64(std::string_view text);

}  // namespace qd
