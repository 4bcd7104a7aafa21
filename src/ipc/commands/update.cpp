// The update check and install commands; neither reads arguments.
#include "ipc/bind_all.hpp"
#include "lib/debug_log.hpp"
#include "platform/autostart.hpp"
#include "platform/shell.hpp"
#include "update/updater.hpp"

namespace qd::ipc {

namespace {

update::UpdaterSettings updater_settings(const App& app) {
  update::UpdaterSettings s;
  s.endpoint = app.endpoints.update_url;
  s.public_key = app.endpoints.update_public_key;
  s.connect_to = app.endpoints.connect_to;
  return s;
}

Result<std::filesystem::path> install_target(const App& app) {
  std::filesystem::path exe = app.endpoints.update_executable;
  if (exe.empty()) {
    QD_TRY_ASSIGN(exe, current_executable());
  }
  std::error_code ec;
  auto resolved = std::filesystem::canonical(exe, ec);
  if (ec) return AppError::other(exe.string() + ": " + ec.message());
  return resolved;
}

}  // namespace

void bind_update_commands(BodyRegistry& r) {
  r.async("check_update", [](Invocation& inv) -> rt::Task<Result<OJson>> {
    const auto settings = updater_settings(*inv.app);
    QD_CO_TRY(update::updater_ready(settings));  // unlogged, without the lead-in
    auto found = co_await update::check_for_update(settings);
    if (!found) {
      debug_log_dedup("update_check", "update check failed: " + found.error().text);
      co_return AppError::other("Couldn't reach the update server. " + found.error().text);
    }
    if (!*found) {
      debug_log_dedup("update_check", "update check: already on the latest version");
      co_return OJson(nullptr);
    }
    co_return update::to_json(**found);
  });

  r.async("install_update", [](Invocation& inv) -> rt::Task<Result<OJson>> {
    App& app = *inv.app;
    const auto settings = updater_settings(app);
    QD_CO_TRY(update::updater_ready(settings));
    auto found = co_await update::check_for_update(settings);
    if (!found) co_return std::move(found).error();
    if (!*found) co_return AppError::other("No update available.");
    QD_CO_TRY_ASSIGN(auto exe, install_target(app));
    QD_CO_TRY(co_await update::install_release(settings, std::move(**found), exe));
    debug_log("update: installed, restarting");
    // The restart runs on the main thread; it returns only when it failed.
    if (app.main && app.shell) {
      app.main->post([shell = app.shell] {
        if (auto r = shell->restart(); !r) debug_log("update: restart failed: " + r.error().text);
      });
    }
    co_return OJson(nullptr);
  });
}

}  // namespace qd::ipc
