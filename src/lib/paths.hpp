#pragma once
// Per-user folders of the program.
#include <filesystem>
#include <optional>

namespace qd {

inline constexpr const char* kAppIdentifier = "com.quordesk.app";

// $APPDATA/com.quordesk.app when APPDATA is set, else $XDG_DATA_HOME/com.quordesk.app
// (default ~/.local/share). None when neither can be resolved.
std::optional<std::filesystem::path> app_data_dir();

// Creates the folder and missing parents; newly created folders are 0700.
bool create_private_dir(const std::filesystem::path& dir);

// $HOME, else the password database entry.
std::optional<std::filesystem::path> home_dir();

}  // namespace qd
