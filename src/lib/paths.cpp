/*
 * Finds per-user folders from the environment and creates or tightens folders with set modes. Both
 * creators climb to the nearest existing parent and make folders downwards from there.
 * restrict_umask has to run before user_umask is relied on, because it saves the umask it
 * replaces.
 */
#include "lib/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace qd {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
  if (const char* a = std::getenv("APPDATA"); a && *a)
    return std::filesystem::path(a) / kAppIdentifier;
  // The XDG specification has relative paths ignored, so such a value falls through to the home
  // folder.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/')
    return std::filesystem::path(x) / kAppIdentifier;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / kAppIdentifier;
}

bool create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  // The root is its own parent, which ends the recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!create_private_dir(dir.parent_path())) return false;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // Another process may have made the folder since the check; a file of that name still fails.
  return errno == EEXIST && std::filesystem::is_directory(dir, ec);
}

namespace {

std::atomic<int> g_user_umask{-1};  // set once by restrict_umask

}  // namespace

void restrict_umask() {
  const mode_t was = ::umask(0077);
  int unset = -1;
  // Only the first call stores: by a second one the umask is already 077, not the user's.
  g_user_umask.compare_exchange_strong(unset, static_cast<int>(was));
}

mode_t user_umask() {
  const int saved = g_user_umask.load();
  if (saved >= 0) return static_cast<mode_t>(saved);
  // The umask can be read only by setting it, so it is put back at once.
  const mode_t now = ::umask(0077);
  ::umask(now);
  return now;
}

bool create_user_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!create_user_dir(dir.parent_path())) return false;
  }
  // A user umask of 027 gives 0750.
  const mode_t mode = 0755 & ~user_umask();
  if (::mkdir(dir.c_str(), mode) == 0) {
    ::chmod(dir.c_str(), mode);  // the process umask may have narrowed it further
    return true;
  }
  return errno == EEXIST && std::filesystem::is_directory(dir, ec);
}

mode_t user_file_mode() {
  return 0644 & ~user_umask();
}

void make_private_tree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status reports a link as a link, so one standing in for `dir` ends the call.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  ::chmod(dir.c_str(), 0700);
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    // A folder gets its owner permissions before the increment descends into it.
    if (fs::is_directory(st)) {
      ::chmod(it->path().c_str(), 0700);
    } else if (fs::is_regular_file(st)) {
      ::chmod(it->path().c_str(), 0600);
    }
  }
}

}  // namespace qd
