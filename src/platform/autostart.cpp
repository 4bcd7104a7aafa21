/*
 * Turns starting at login on and off by writing or removing a desktop entry in the user's
 * autostart folder. The entry's presence is the only state: autostart_is_enabled() looks for the
 * file and doesn't read it. Both work from autostart_entry_path(), so they agree on the place.
 */
#include "platform/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "lib/paths.hpp"

namespace qd {

namespace fs = std::filesystem;

namespace {

// Characters that make the desktop entry format require a quoted Exec argument.
bool needs_quotes(char c) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return kReserved.find(c) != std::string_view::npos;
}

// One Exec argument: quoted when needed (with ", `, $ and \ escaped inside the quotes),
// % doubled, then backslashes doubled once more because Exec is itself a string value.
Result<std::string> exec_argument(const std::string& arg) {
  // The whole argument is scanned first, because the opening quote and the escapes depend on
  // whether any character needs quoting.
  bool quote = false;
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7f)
      return AppError::other("The program's path cannot be written to a login entry.");
    if (needs_quotes(static_cast<char>(c))) quote = true;
  }
  std::string word;
  if (quote) word += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) word += '\\';
    if (c == '%') word += '%';
    word += c;
  }
  if (quote) word += '"';
  // Second layer of escaping, done on the finished word. For /opt/a$b the word is "/opt/a\$b" with
  // its quotes, and the value written is "/opt/a\\$b".
  std::string value;
  for (char c : word) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

Result<fs::path> autostart_entry_path() {
  fs::path base;
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of .config in the home folder.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    base = x;
  } else {
    auto home = home_dir();
    if (!home) return AppError::other("The home folder could not be found.");
    base = *home / ".config";
  }
  return base / "autostart" / (std::string(kAppIdentifier) + ".desktop");
}

Result<std::string> autostart_entry_text(const fs::path& exe) {
  QD_TRY_ASSIGN(auto exec, exec_argument(exe.string()));
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=QuorDesk\n";
  t += "Comment=Start QuorDesk at login\n";
  t += "Exec=" + exec + "\n";
  t += "Terminal=false\n";
  t += "X-GNOME-Autostart-enabled=true\n";
  return t;
}

Result<bool> autostart_is_enabled() {
  QD_TRY_ASSIGN(auto path, autostart_entry_path());
  std::error_code ec;
  // With the error code form, a missing entry or a failed lookup reads as false and doesn't throw.
  return fs::is_regular_file(path, ec);
}

Result<void> set_autostart_entry(bool on, const fs::path& exe) {
  QD_TRY_ASSIGN(auto path, autostart_entry_path());
  std::error_code ec;
  if (!on) {
    // Removing an entry that isn't there sets no error, so turning autostart off twice succeeds.
    fs::remove(path, ec);
    if (ec) return AppError::other("Could not remove the login entry: " + ec.message());
    return {};
  }
  QD_TRY_ASSIGN(auto text, autostart_entry_text(exe));
  if (!create_user_dir(path.parent_path()))
    return AppError::other("Could not create the autostart folder: " +
                           std::error_code(errno, std::generic_category()).message());
  // The text goes to a temporary file in the same folder and is then renamed over the entry, so a
  // half-written entry never stands under the real name.
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the check, so that a write error still held back in the buffer, such as a
    // full disk, is noticed before the rename.
    out.flush();
    if (!out) return AppError::other("Could not write the login entry.");
  }
  ::chmod(tmp.c_str(), user_file_mode());
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return AppError::other("Could not write the login entry.");
  }
  return {};
}

Result<fs::path> current_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return AppError::other("The program's own path could not be read: " + ec.message());
  return p;
}

}  // namespace qd
