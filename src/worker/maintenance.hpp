#pragma once
// Once per start: truncates the write-ahead log and, at most once a day, checks the store
// and rebuilds its indexes when the check is not clean.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <memory>

#include "lib/clock.hpp"
#include "lib/runtime.hpp"
#include "store/db.hpp"

namespace qd {

inline constexpr const char* kLastIntegrityCheckKey = "last_integrity_check";
inline constexpr std::int64_t kIntegrityCheckEvery = 86400;  // checked when strictly older

struct MaintenanceConfig {
  std::chrono::milliseconds initial_delay{8000};
};

// A null store ends it at once.
rt::Task<void> startup_maintenance_task(std::shared_ptr<Db> db, Clock clock,
                                        MaintenanceConfig cfg = {});

// The stored time of the last check: absent, empty or unreadable is 0.
std::int64_t parse_last_integrity_check(const std::optional<std::string>& stored);
bool integrity_check_due(std::int64_t now, std::int64_t last);

}  // namespace qd
