#include "mail/account/folder_validity.hpp"

namespace qd {

Result<std::optional<std::uint32_t>> stored_uid_validity(sql::Connection& c,
                                                         std::int64_t account_id,
                                                         const std::string& folder_key) {
  auto stored = c.query_row(
      "SELECT uid_validity FROM folders WHERE account_id=?1 AND name=?2", {account_id, folder_key},
      [](const sql::Row& r) { return r.get<std::optional<std::int64_t>>(0); });
  if (!stored) {
    if (stored.error().text == sql::kNoRows) return std::optional<std::uint32_t>();
    return std::move(stored).error();
  }
  if (!*stored || **stored <= 0 || **stored > 0xFFFFFFFFll) return std::optional<std::uint32_t>();
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**stored));
}

}  // namespace qd
