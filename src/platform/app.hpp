#pragma once
// The running application as command bodies and background tasks see it: the registered
// store, the main thread, event emission and the platform services.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "lib/runtime.hpp"
#include "platform/endpoints.hpp"
#include "platform/open_folder.hpp"
#include "platform/task_context.hpp"
#include "store/db.hpp"

namespace qd {

class Shell;            // window-shell services (opener, notifications, autostart, window)
class CredentialStore;  // the credential store (libsecret, or in memory for tests)

class App {
 public:
  // Registers the store handle; commands that declare it fail until this has run.
  void manage(std::shared_ptr<Db> db) {
    std::lock_guard lk(mutex_);
    db_ = std::move(db);
  }
  std::shared_ptr<Db> db() const {
    std::lock_guard lk(mutex_);
    return db_;
  }

  // Emits an event to the page; delivered on the main thread.
  void emit(const std::string& event, OJson payload) const {
    if (emit_fn) emit_fn(event, std::move(payload));
  }

  std::filesystem::path data_dir;
  rt::MainExecutor* main = nullptr;
  EventSink emit_fn;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<CredentialStore> credentials;
  Clock clock;
  Endpoints endpoints = built_in_endpoints();
  // What the page shows besides the inboxes, for the background round.
  std::shared_ptr<OpenFolderBoard> open_folder = std::make_shared<OpenFolderBoard>();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Db> db_;
};

// What a task started now works with: the registered store, the clock and the credential
// store as they are now, and the app's events (delivered through the app as it is then).
TaskContext task_context(const App& app);

}  // namespace qd
