#pragma once
// The program put together: the desktop program and qd-invoke build the same App here and
// differ only in where events go and which shell serves the window-side requests.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/app.hpp"
#include "worker/background_worker.hpp"

namespace qd {

struct ProgramParts {
  std::optional<std::filesystem::path> data_dir;
  rt::MainExecutor* main = nullptr;
  // Delivers an event to the page (or whatever stands in for it); called on any thread.
  EventSink emit;
  std::shared_ptr<Shell> shell;
};

// The app's services: data folder, main thread, events, shell and the credential store.
void assemble_app(App& app, ProgramParts parts);

// Opens the store in the app's data folder, hands it to the app and, when `worker` is
// given, starts the background tasks. Fails with the store's own text.
Result<void> open_store_and_start(App& app, std::optional<WorkerConfig> worker);

}  // namespace qd
