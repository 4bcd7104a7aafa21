#pragma once
// The UIDVALIDITY a folder had when its rows were stored (the `folders` table, written by the
// folder copies). An operation on a stored UID hands it to the server session, which refuses
// when the folder has another now: the UID would name another message.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// None when no copy of the folder recorded one.
Result<std::optional<std::uint32_t>> stored_uid_validity(sql::Connection& c,
                                                         std::int64_t account_id,
                                                         const std::string& folder_key);

}  // namespace qd
