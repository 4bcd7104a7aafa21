#pragma once
// Start at login: an XDG autostart entry that starts the executable with no arguments.
#include <filesystem>
#include <string>

#include "lib/result.hpp"

namespace qd {

// $XDG_CONFIG_HOME/autostart/com.quordesk.app.desktop (default ~/.config).
Result<std::filesystem::path> autostart_entry_path();

// The entry's text for an executable path, Exec quoted as desktop entries require.
Result<std::string> autostart_entry_text(const std::filesystem::path& exe);

Result<bool> autostart_is_enabled();
Result<void> set_autostart_entry(bool on, const std::filesystem::path& exe);

// The running executable's absolute path.
Result<std::filesystem::path> current_executable();

}  // namespace qd
