// The update check and install commands; neither reads arguments.
#include "ipc/bind_all.hpp"
#include "lib/debug_log.hpp"
#include "platform/shell.hpp"
#include "update/updater.hpp"

namespace qd::ipc {

void bind_update_commands(BodyRegistry& r) {
  // The page is told the release's version, notes and date, not where it is fetched from.
  r.async(
      "check_update", [](Invocation& inv) -> rt::Task<Result<std::optional<update::ReleaseNote>>> {
        auto found = co_await update::check_update(update::updater_settings(inv.app->endpoints));
        if (!found) co_return std::move(found).error();
        if (!*found) co_return std::nullopt;
        co_return update::ReleaseNote(**found);
      });

  r.async("install_update", [](Invocation& inv) -> rt::Task<Result<void>> {
    App& app = *inv.app;
    QD_CO_TRY(co_await update::install_update(update::updater_settings(app.endpoints),
                                              app.endpoints.update_executable));
    // The restart runs on the main thread; it returns only when it failed.
    if (app.main && app.shell) {
      app.main->post([shell = app.shell] {
        if (auto r = shell->restart(); !r) debug_log("update: restart failed: " + r.error().text);
      });
    }
    co_return Result<void>{};
  });
}

}  // namespace qd::ipc
