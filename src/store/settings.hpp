#pragma once
// The `settings` table: one text value per key. Every reader and writer of it goes through
// these two functions.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// The stored text; none when the key is absent or its value is NULL. A value stored as
// another type fails with the store's column type error.
Result<std::optional<std::string>> read_setting(sql::Connection& c, std::string_view key);

// Stores the value, replacing the key's earlier one.
Result<void> write_setting(sql::Connection& c, std::string_view key, std::string_view value);

}  // namespace qd
