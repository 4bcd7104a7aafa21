#pragma once
// What a background task or a long-running command body works with instead of the whole
// program: the store, the clock, the credential store and where its events go.
#include <functional>
#include <memory>
#include <string>

#include "lib/clock.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "store/db.hpp"

namespace qd {

class CredentialStore;

// Delivers an event to the page (or whatever stands in for it); called on any thread.
using EventSink = std::function<void(const std::string& name, OJson payload)>;

struct TaskContext {
  std::shared_ptr<Db> db;
  Clock clock;
  std::shared_ptr<CredentialStore> credentials;
  EventSink emit;
};

// The context's store, or an error naming its absence.
Result<std::shared_ptr<Db>> context_store(const TaskContext& ctx);

// Emits an event; an empty sink and a failure to deliver are ignored: the page may be gone,
// and what the task wrote to the store is what counts.
void emit_quietly(const TaskContext& ctx, const std::string& name, OJson payload = nullptr);

}  // namespace qd
