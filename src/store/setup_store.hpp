#pragma once
// The store half of start-up: data folder, durideda.db, pragmas, schema, counts. Needs no
// window, so the program, qd-invoke, tests and benchmarks share it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "store/db.hpp"

namespace qd {

inline constexpr const char* kStoreFileName = "durideda.db";

// Opens the store in `data_dir` (the resolved data folder when none), logging each step.
// Fails with the failing step's own text.
Result<std::shared_ptr<Db>> setup_store(
    std::optional<std::filesystem::path> data_dir = std::nullopt);

// Opens the connection with the flags, busy time-out and pragmas of the program.
Result<std::unique_ptr<sql::Connection>> open_store_connection(const std::filesystem::path& file);

// The store's health as the page asks for it: the number of stored messages.
Result<std::int64_t> db_health(sql::Connection& c);

// The message of the panic that ends a failed start: "Failed to setup app: error encountered
// during setup hook: " and the failing step's own text (for the store, SQLite's message).
std::string setup_failure_message(const AppError& e);

}  // namespace qd
