#include "worker/background.hpp"

#include "worker/fts_backfill.hpp"
#include "worker/maintenance.hpp"

namespace qd {

void spawn_background_tasks(App& app, WorkerConfig worker) {
  const TaskContext ctx = task_context(app);
  spawn_background_worker(ctx, worker, app.open_folder);
  rt::spawn(startup_maintenance_task(ctx.db, ctx.clock));
  rt::spawn(fts_backfill_task(ctx.db));
}

}  // namespace qd
