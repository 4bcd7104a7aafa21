#pragma once
// The user's well-known folders as the XDG user-dirs file names them.
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/result.hpp"

namespace qd {

// The folder named by `key` (e.g. "XDG_DOWNLOAD_DIR") in $XDG_CONFIG_HOME/user-dirs.dirs
// (default ~/.config), or none when it isn't set there.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key);

// The Downloads folder: the user-dirs entry, else ~/Downloads. Fails only without a home.
Result<std::filesystem::path> downloads_dir();

}  // namespace qd
