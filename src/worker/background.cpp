#include "worker/background.hpp"

#include "worker/fts_backfill.hpp"
#include "worker/maintenance.hpp"

namespace qd {

void spawn_background_tasks(App& app, WorkerConfig worker) {
  spawn_background_worker(app, worker);
  rt::spawn(startup_maintenance_task(app.db(), app.clock));
  rt::spawn(fts_backfill_task(app.db()));
}

}  // namespace qd
