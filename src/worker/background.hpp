#pragma once
// The background tasks a running program starts once its store is open: the one place
// where the desktop program and qd-invoke --tasks start them.
#include "platform/app.hpp"

namespace qd {

// Puts the start-up maintenance and the full-text backfill on the run time, given the
// program's store and clock, and returns at once.
void spawn_background_tasks(const App& app);

}  // namespace qd
