#pragma once
// What a command body receives: the application, its decoded argument struct (see
// ipc/command_args.hpp), and for a synchronous command that declares the store, the locked
// connection.
#include <any>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/app.hpp"
#include "store/db.hpp"
#include "store/db_hold.hpp"

namespace qd::ipc {

struct Invocation {
  std::string name;
  App* app = nullptr;
  // The command's argument struct as its binding decoded it; empty for a body that reads
  // no arguments.
  std::any args;
  // Set for a synchronous command that declares the store; the dispatcher unlocks after
  // the body. Some commands release and retake it around credential-store work (`hold`).
  std::optional<DbGuard> guard;

  sql::Connection& conn() {
    if (!guard) throw std::logic_error("command " + name + " used the store without holding it");
    return guard->conn();
  }
  void unlock() { guard.reset(); }
  Result<void> relock() {
    auto db = app->db();
    if (!db) return AppError::other("store not registered");
    return DbHold(*db, guard).relock();
  }
  // The credential store; the Keyring error "the credential store is not available" when
  // the program runs without one.
  Result<CredentialStore*> credential_store() const {
    if (!app || !app->credentials)
      return AppError::keyring("the credential store is not available");
    return app->credentials.get();
  }
  // The lock as a step that lets it go and takes it again sees it; for a command that
  // declares the store.
  DbHold hold() {
    auto db = app ? app->db() : nullptr;
    if (!db) throw std::logic_error("command " + name + " holds no store");
    return DbHold(*db, guard);
  }
};

using SyncBody = std::function<Result<OJson>(Invocation&)>;
using AsyncBody = std::function<rt::Task<Result<OJson>>(Invocation&)>;

}  // namespace qd::ipc
