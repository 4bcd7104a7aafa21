#pragma once
// The application-wide commands: liveness, version, store health, links, start at login,
// notifications, the client log and the generic settings.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

class Shell;

inline constexpr const char* kPingAnswer = "DuriDeda backend alive";

Result<std::int64_t> db_health(sql::Connection& c);

// Refuses every link but http, https, mailto and tel before anything is launched.
Result<void> open_external(Shell* shell, const std::string& url);
Result<bool> autostart_enabled(Shell* shell);
Result<void> set_autostart(Shell* shell, bool on);
Result<void> notify(Shell* shell, const std::string& title, const std::string& body);

void client_log(const std::string& msg);

}  // namespace qd
