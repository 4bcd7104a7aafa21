#pragma once
// The background worker: one task that, after a pause, refreshes the inboxes, wakes snoozed
// mail, sends the due outbox rows and runs outreach, then pauses again. A step left empty in
// WorkerSteps is skipped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/app.hpp"
#include "worker/outbox_sender.hpp"

namespace qd {

struct WorkerConfig {
  std::chrono::milliseconds first_delay{45'000};
  std::chrono::milliseconds period{45'000};  // the pause after each cycle
};

// What the loop itself works with: the store, the clock and where its events go.
struct WorkerContext {
  std::shared_ptr<Db> db;
  Clock clock;
  // Emits a payload-less event to the page.
  std::function<void(const std::string& name)> emit;
};

struct WorkerSteps {
  // Synchronises one account's 60 newest inbox messages; the count of new ones.
  std::function<rt::Task<Result<std::int64_t>>(std::int64_t account_id)> sync_inbox;
  SendFn send;  // the outbox's sender (smtp_send)
  // Runs the outreach sequences; the step emits "sequences-updated" itself, at most once.
  std::function<rt::Task<void>()> outreach;
};

// The steps the program runs, bound to its app: the outbox and outreach send with smtp_send;
// outreach keeps one state (failure counts, the start-up recovery) for the life of the steps.
WorkerSteps default_worker_steps(App& app);

// The app's store, clock and event sink (events as JSON null; a failure is ignored).
WorkerContext worker_context(const App& app);

// Emits a payload-less event (JSON null) to the page; a failure is ignored.
void emit_app_event(const App& app, const std::string& name);

// One cycle, awaited step by step; the events it emitted follow from what changed.
rt::Task<void> run_worker_cycle(WorkerContext ctx, const WorkerSteps& steps);

// The endless loop: pause, cycle, pause, ...
rt::Task<void> background_worker(WorkerContext ctx, WorkerConfig cfg, WorkerSteps steps);

// Spawns the loop on the run time; never joined.
void spawn_background_worker(App& app, WorkerConfig cfg = {});

}  // namespace qd
