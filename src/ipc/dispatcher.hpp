#pragma once
// invoke_handler: the one entry of every page request into the back end.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "ipc/invocation.hpp"
#include "platform/app.hpp"

namespace qd::ipc {

class BodyRegistry;

// One answer to the page: a JSON value, or an error text.
struct Answer {
  bool ok = true;
  OJson value;
  std::string error;
  static Answer success(OJson v) { return {true, std::move(v), {}}; }
  static Answer failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Takes exactly one answer. Synchronous commands answer before invoke_handler returns;
// asynchronous ones answer from their task, on a run-time thread.
using ReplySink = std::function<void(Answer)>;

// The arguments as the shell delivers them: a JSON value, or a raw byte payload.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// "Command {name} not found": the shell's answer when invoke_handler declines a name.
std::string not_found_text(const std::string& name);

class Dispatcher {
 public:
  explicit Dispatcher(App& app);
  // Binds every area's bodies, then `more` (which may replace some; tests and tools).
  Dispatcher(App& app, const std::function<void(BodyRegistry&)>& more);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name matched a command (answered, or handed to its task); false when it
  // matched none and the reply was not used.
  bool invoke_handler(const std::string& name, Payload payload, ReplySink reply);

  // Names of the commands that have no body yet, in table order.
  std::vector<std::string> unimplemented_names() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qd::ipc
