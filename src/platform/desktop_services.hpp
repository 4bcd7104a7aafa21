#pragma once
// What commands ask of the desktop: the opener, start at login and notifications, through the
// program's Shell when it has one.
#include <string>

#include "lib/result.hpp"

namespace qd {

class Shell;

// Refuses every link but http, https, mailto and tel before anything is launched.
Result<void> open_external(Shell* shell, const std::string& url);
Result<bool> autostart_enabled(Shell* shell);
Result<void> set_autostart(Shell* shell, bool on);
Result<void> notify(Shell* shell, const std::string& title, const std::string& body);

}  // namespace qd
