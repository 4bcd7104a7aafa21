#pragma once
// The background worker: one task that, after a pause, refreshes the inboxes, wakes snoozed
// mail, sends the due outbox rows, files the Sent copies still waiting and runs outreach, then
// pauses again. A step left empty in
// WorkerSteps is skipped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/sync/sync_events.hpp"
#include "mail/sync/sync_folder.hpp"
#include "platform/open_folder.hpp"
#include "platform/task_context.hpp"
#include "worker/outbox_sender.hpp"

namespace qd {

// Sent when the worker sent mail from the outbox; no payload.
inline constexpr const char* kOutboxUpdatedEvent = "outbox-updated";

struct WorkerConfig {
  std::chrono::milliseconds first_delay{45'000};
  std::chrono::milliseconds period{45'000};  // the pause after each cycle
};

// The quick worker of tests and tools: `ms` ("50") as both the first pause and the period;
// nullopt unless it is a whole number of milliseconds from 1 to a day.
std::optional<WorkerConfig> quick_worker_config(std::string_view ms);

struct WorkerSteps {
  // Synchronises one account's inbox (its 60 newest messages and the new mail beyond them):
  // the count of new ones, of rows removed because the server no longer holds their
  // messages, and of rows whose marks changed.
  std::function<rt::Task<Result<FolderSync>>(std::int64_t account_id)> sync_inbox;
  // Synchronises the folder the page shows besides the inboxes, if any, of these accounts
  // (the Sent and spam views show every account's): the folders whose rows changed.
  std::function<rt::Task<std::vector<FolderChange>>(std::vector<std::int64_t> accounts)> sync_open;
  // Wakes the snoozes due at the time given, unread on their servers too; how many ended.
  std::function<rt::Task<Result<std::uint64_t>>(std::int64_t now)> wake_snoozes;
  SendFn send;  // the outbox's sender (smtp_send)
  // Files the Sent copies the servers could not take before; told how this round's inbox
  // synchronisations went (none when the round had no inbox step).
  std::function<rt::Task<void>(std::vector<InboxSyncOutcome> synced)> file_sent_copies;
  // Runs the outreach sequences; the step emits "sequences-updated" itself, at most once.
  std::function<rt::Task<void>()> outreach;
};

// The steps the program runs on the context: the inbox copy and the snooze wake use its
// store, credentials and events; the outbox and outreach send with smtp_send; a Sent copy that
// failed is tried again after one period, then after twice as long each time, at most hourly,
// and at once in the round whose synchronisation of its account works after one that failed;
// outreach keeps one state (failure counts, the start-up recovery) for the life of the steps.
// With a board, the folder it names is synchronised after the inboxes.
WorkerSteps default_worker_steps(TaskContext ctx, WorkerConfig cfg = {},
                                 std::shared_ptr<const OpenFolderBoard> open = nullptr);

// One cycle on the context's store and clock, awaited step by step; the events it emits (a
// failure to deliver ignored) follow from what changed, and "inbox-updated" also from every
// round that synchronised an account, with each account's outcome.
rt::Task<void> run_worker_cycle(TaskContext ctx, const WorkerSteps& steps);

// The endless loop: pause, cycle, pause, ...
rt::Task<void> background_worker(TaskContext ctx, WorkerConfig cfg, WorkerSteps steps);

// Spawns the loop with the default steps on the run time; never joined.
void spawn_background_worker(TaskContext ctx, WorkerConfig cfg = {},
                             std::shared_ptr<const OpenFolderBoard> open = nullptr);

}  // namespace qd
