#pragma once
// Per-user folders of the program.
#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace qd {

inline constexpr const char* kAppIdentifier = "com.quordesk.app";

// $APPDATA/com.quordesk.app when APPDATA is set, else $XDG_DATA_HOME/com.quordesk.app
// (default ~/.local/share). None when neither can be resolved.
std::optional<std::filesystem::path> app_data_dir();

// Creates the folder and missing parents; newly created folders are 0700.
bool create_private_dir(const std::filesystem::path& dir);

// Called first thing by each program: remembers the user's umask and narrows the process's
// to 077, so whatever this process and its children (SQLite, WebKit's processes) create in
// the data folder is private whatever umask the user runs with.
void restrict_umask();

// The umask the user started the program with (the current one before restrict_umask).
mode_t user_umask();

// Creates a folder outside the data folder (and missing parents) with the user's umask, but
// never wider than 0755.
bool create_user_dir(const std::filesystem::path& dir);

// The mode of a file written outside the data folder: the user's umask, never wider than 0644.
mode_t user_file_mode();

// Makes `dir` 0700 and everything below it 0700 (folders) or 0600 (files), whatever modes
// earlier versions or another umask left. Symbolic links are not followed.
void make_private_tree(const std::filesystem::path& dir);

// $HOME, else the password database entry.
std::optional<std::filesystem::path> home_dir();

}  // namespace qd
