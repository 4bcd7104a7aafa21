#pragma once
// The rule every writer of rows read from a server follows. An action on mail (an archive, a
// delete, a move, a rule's) removes a message's row once the server has taken it, and every
// removal raises its folder's count. A row the store does not hold, read before that count
// changed and written after, may be one such an action removed while it was on its way: it is
// left out, never written back, and the folder is listed again to bring what is still its own.
#include <cstdint>
#include <string>

#include "lib/result.hpp"
#include "store/db.hpp"
#include "store/sqlite.hpp"

namespace qd {

// The folder's removal count now: taken before a read, to compare when its rows are written.
Result<std::int64_t> removals_now(sql::Connection& c, std::int64_t account_id,
                                  const std::string& folder_key);
Result<std::int64_t> removals_now(Db& db, std::int64_t account_id, const std::string& folder_key);

// In the write's transaction: whether rows of the folder were removed since its count was
// `then`, so that rows read meanwhile which the store does not hold are left out.
Result<bool> removed_since(sql::Connection& c, std::int64_t account_id,
                           const std::string& folder_key, std::int64_t then);

}  // namespace qd
