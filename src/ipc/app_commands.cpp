/*
 * Passes application-wide commands on to the desktop shell, the store and the debug log. The shell
 * may be absent, and the commands that need it then return an error.
 */
#include "ipc/app_commands.hpp"

#include "lib/debug_log.hpp"
#include "platform/external_url.hpp"
#include "platform/shell.hpp"

namespace qd {

namespace {

AppError no_shell() {
  return AppError::other("desktop services are not available");
}

}  // namespace

Result<std::int64_t> db_health(sql::Connection& c) {
  return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages");
}

Result<void> open_external(Shell* shell, const std::string& url) {
  // Checked ahead of the shell, so a refused link reports its own error even when there is no
  // shell.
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

void client_log(const std::string& msg) {
  debug_log("client: " + msg);
}

}  // namespace qd
