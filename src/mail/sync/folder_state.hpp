#pragma once
// The UIDVALIDITY each synchronised folder had, kept in `folders`: when the server reports
// another one, the stored UIDs name other messages and the folder's rows must go.
#include <cstdint>
#include <string>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// On the locked connection, inside the caller's transaction when one is open (else in one
// of its own): records `uid_validity` for (account, folder key). When a different value was
// stored, first deletes the key's rows of `messages` and of the per-message side tables.
// True when it purged. A value of 0 (server gave none) is not compared.
Result<bool> check_uid_validity(sql::Connection& c, std::int64_t account_id,
                                const std::string& folder_key, const std::string& remote_name,
                                std::uint32_t uid_validity);

}  // namespace qd
