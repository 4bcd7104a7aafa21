#pragma once
// The store's file format: tables, indexes, the full-text index, crash recovery of sends and
// the additive column migrations. Every statement is idempotent.
#include <string_view>

#include "commands/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Brings any earlier state of the store up to date. Fails with the SQLite text of the first
// fatal statement; the ALTERs of the later migrations are ignored when they fail.
Result<void> apply_schema(sql::Connection& c);

// The outbox table (without the reference to accounts) and its index; used by the outbox
// commands before they touch the table.
Result<void> ensure_outbox_table(sql::Connection& c);

struct ColumnMigration {
  std::string_view probe;
  std::string_view alter;
  bool fatal;
};

}  // namespace qd
