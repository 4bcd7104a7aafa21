/*
 * Passes each desktop request on to the Shell the caller hands over, and turns a null Shell into
 * an error instead of a call.
 */
#include "platform/desktop_services.hpp"

#include "platform/external_url.hpp"
#include "platform/shell.hpp"

namespace qd {

namespace {

AppError no_shell() {
  return AppError::other("desktop services are not available");
}

}  // namespace

Result<void> open_external(Shell* shell, const std::string& url) {
  // The link is checked before the Shell, so a refused link gets its own error text even without a
  // Shell.
  QD_TRY(check_external_url(url));
  if (!shell) return no_shell();
  return shell->open_uri(url);
}

Result<bool> autostart_enabled(Shell* shell) {
  if (!shell) return no_shell();
  return shell->autostart_enabled();
}

Result<void> set_autostart(Shell* shell, bool on) {
  if (!shell) return no_shell();
  return shell->set_autostart(on);
}

Result<void> notify(Shell* shell, const std::string& title, const std::string& body) {
  if (!shell) return no_shell();
  return shell->notify(title, body);
}

}  // namespace qd
