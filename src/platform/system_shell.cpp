/*
 * Passes links to GIO, notifications to the notifier and the login entry to the autostart
 * functions; restart replaces the process image itself.
 */
#include "platform/system_shell.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/autostart.hpp"

namespace qd {

// `notifier_` is built from the member because the parameter has been moved from by then, so
// `data_dir_` must stay declared before it.
SystemShell::SystemShell(std::optional<std::filesystem::path> data_dir, std::filesystem::path exe)
    : data_dir_(std::move(data_dir)), exe_(std::move(exe)), notifier_(data_dir_) {}

Result<void> SystemShell::open_uri(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "no application opens this link";
    if (err) g_error_free(err);
    return AppError::other(text);
  }
  return {};
}

Result<void> SystemShell::notify(const std::string& title, const std::string& body) {
  return notifier_.show(title, body);
}

Result<bool> SystemShell::autostart_enabled() {
  return autostart_is_enabled();
}

Result<void> SystemShell::set_autostart(bool on) {
  return set_autostart_entry(on, exe_);
}

Result<void> SystemShell::restart() {
  std::string path = exe_.string();
  // The new image gets its own path as argv[0], and the null pointer ends the list. A successful
  // execv never returns.
  char* argv[] = {path.data(), nullptr};
  ::execv(path.c_str(), argv);
  return AppError::other("could not restart " + path + ": " +
                         std::error_code(errno, std::generic_category()).message());
}

}  // namespace qd
