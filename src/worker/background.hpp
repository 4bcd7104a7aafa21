#pragma once
// The background tasks a running program starts once its store is open: the one place
// where the desktop program and qd-invoke --tasks start them.
#include "platform/app.hpp"
#include "worker/background_worker.hpp"

namespace qd {

// Puts the background worker (first of the three), the start-up maintenance and the
// full-text backfill on the run time, and returns at once. The maintenance and the backfill
// are given the program's store and clock.
void spawn_background_tasks(App& app, WorkerConfig worker = {});

}  // namespace qd
