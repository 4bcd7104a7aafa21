/*
 * Builds task contexts whose event callback refers to the app, which must outlive them.
 */
#include "platform/app.hpp"

namespace qd {

TaskContext task_context(const App& app) {
  return TaskContext{
      app.db(), app.clock, app.credentials,
      [&app](const std::string& name, OJson payload) { app.emit(name, std::move(payload)); }};
}

}  // namespace qd
