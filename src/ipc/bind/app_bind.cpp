/*
 * Binds the small application commands: liveness, version, database health, settings, logging and
 * the desktop features. Settings and health go through the database connection, while links,
 * autostart and notifications go through the app's shell object, passed as a raw pointer the app
 * still owns. Commands with nothing to report share one helper that turns success into a JSON
 * null.
 */
#include "ipc/app_commands.hpp"
#include "ipc/bind_all.hpp"
#include "platform/shell.hpp"

namespace qd::ipc {

namespace {

Result<OJson> null_or(Result<void> r) {
  // The error is moved out of the result and returned unchanged.
  if (!r) return std::move(r).error();
  return OJson(nullptr);
}

}  // namespace

void bind_app_commands(BodyRegistry& r) {
  r.sync("ping", [](Invocation&) -> Result<OJson> { return OJson(kPingAnswer); });
  r.sync("app_version", [](Invocation&) -> Result<OJson> { return OJson(QD_VERSION); });
  r.sync("db_health", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto n, db_health(inv.conn()));
    return OJson(n);
  });
  r.sync("open_external", [](Invocation& inv) -> Result<OJson> {
    return null_or(open_external(inv.app->shell.get(), inv.args.text("url")));
  });
  r.sync("autostart_enabled", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(bool on, autostart_enabled(inv.app->shell.get()));
    return OJson(on);
  });
  r.sync("set_autostart", [](Invocation& inv) -> Result<OJson> {
    return null_or(set_autostart(inv.app->shell.get(), inv.args.boolean("on")));
  });
  r.sync("get_setting", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto v, get_setting(inv.conn(), inv.args.text("key")));
    // A key without a value answers null, which keeps it distinct from a setting stored as an
    // empty string.
    return v ? OJson(*v) : OJson(nullptr);
  });
  r.sync("set_setting", [](Invocation& inv) -> Result<OJson> {
    return null_or(set_setting(inv.conn(), inv.args.text("key"), inv.args.text("value")));
  });
  r.sync("notify", [](Invocation& inv) -> Result<OJson> {
    return null_or(notify(inv.app->shell.get(), inv.args.text("title"), inv.args.text("body")));
  });
  r.sync("client_log", [](Invocation& inv) -> Result<OJson> {
    // Gives nothing to check, so the reply is null whatever happens to the message.
    client_log(inv.args.text("msg"));
    return OJson(nullptr);
  });
}

}  // namespace qd::ipc
