/*
 * Fills an App from its parts, then opens its store; assemble_app goes first, since the store's
 * folder is read from app.data_dir.
 */
#include "worker/program.hpp"

#include "platform/credentials.hpp"
#include "store/setup_store.hpp"
#include "worker/background.hpp"

namespace qd {

void assemble_app(App& app, ProgramParts parts) {
  if (parts.data_dir) app.data_dir = *parts.data_dir;
  app.main = parts.main;
  app.emit_fn = std::move(parts.emit);
  app.shell = std::move(parts.shell);
  app.credentials = make_secret_service_store();
}

Result<void> open_store_and_start(App& app, std::optional<WorkerConfig> worker) {
  std::optional<std::filesystem::path> dir;
  // An empty path means no folder was given, so setup_store gets nullopt.
  if (!app.data_dir.empty()) dir = app.data_dir;
  QD_TRY_ASSIGN(auto db, setup_store(dir));
  app.manage(std::move(db));
  if (worker) spawn_background_tasks(app, *worker);
  return {};
}

}  // namespace qd
