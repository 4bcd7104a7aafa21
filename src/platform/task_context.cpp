#include "platform/task_context.hpp"

namespace qd {

Result<std::shared_ptr<Db>> context_store(const TaskContext& ctx) {
  if (!ctx.db) return AppError::other("store not registered");
  return ctx.db;
}

void emit_quietly(const TaskContext& ctx, const std::string& name, OJson payload) {
  if (!ctx.emit) return;
  try {
    ctx.emit(name, std::move(payload));
  } catch (...) {
    // The page may be gone; the task goes on.
  }
}

}  // namespace qd
