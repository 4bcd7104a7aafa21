#include "lib/xdg_user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/paths.hpp"

namespace qd {

std::optional<std::filesystem::path> xdg_user_dir(std::string_view key) {
  auto home = home_dir();
  std::filesystem::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    config = x;
  } else if (home) {
    config = *home / ".config";
  } else {
    return std::nullopt;
  }
  std::ifstream in(config / "user-dirs.dirs");
  std::optional<std::filesystem::path> found;
  std::string line;
  // Lines read KEY="$HOME/Folder" or KEY="/absolute/folder"; the last one for a key wins.
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.empty() || l.front() == '#') continue;
    if (l.substr(0, key.size()) != key || l.substr(key.size(), 1) != "=") continue;
    l.remove_prefix(key.size() + 1);
    if (l.size() < 2 || l.front() != '"') continue;
    const auto close = l.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string value(l.substr(1, close - 1));
    if (value.rfind("$HOME", 0) == 0) {
      if (!home) continue;
      std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      // A folder equal to the home folder means the entry is switched off.
      if (rest.empty() || rest == "/") {
        found.reset();
        continue;
      }
      found = *home / rest.substr(1);
    } else if (!value.empty() && value.front() == '/') {
      found = std::filesystem::path(value);
    }
  }
  return found;
}

Result<std::filesystem::path> downloads_dir() {
  if (auto d = xdg_user_dir("XDG_DOWNLOAD_DIR")) return *d;
  auto home = home_dir();
  if (!home) return AppError::other("home folder not found");
  return *home / "Downloads";
}

}  // namespace qd
