/*
 * Reads and upserts single rows of the key/value `settings` table through the connection's cached
 * statements, handing any database error back to the caller as it came.
 */
#include "store/settings.hpp"

namespace qd {

Result<std::optional<std::string>> read_setting(sql::Connection& c, std::string_view key) {
  auto rows = c.query_map("SELECT value FROM settings WHERE key = ?1", {key},
                          [](const sql::Row& r) { return r.get<std::optional<std::string>>(0); });
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<std::string>();
  // One row at most: the ON CONFLICT(key) below prepares only where key is unique.
  return std::move(rows->front());
}

Result<void> write_setting(sql::Connection& c, std::string_view key, std::string_view value) {
  QD_TRY(
      c.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                {key, value}));
  return {};
}

}  // namespace qd
