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
  std::function<void(const std::string&, OJson)> emit_fn;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<CredentialStore> credentials;
  Clock clock;
  Endpoints endpoints = built_in_endpoints();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Db> db_;
};

}  // namespace qd
