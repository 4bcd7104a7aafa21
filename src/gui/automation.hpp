#pragma once
// The switches of automated tests. QD_AUTOMATION lets a WebDriver session drive the window;
// only under it are QD_CONNECT_TO (the HTTP client's hook, to reach local fakes) and
// QD_WORKER_PERIOD_MS (a quick worker) read. Off unless the environment asks for it exactly,
// so a stray value never opens the program to remote control or another server.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/connect_to.hpp"
#include "worker/background_worker.hpp"

namespace qd {

inline bool automation_requested(const char* value) {
  return value != nullptr && std::strcmp(value, "1") == 0;
}

struct AutomationSwitches {
  bool on = false;
  std::vector<std::string> connect_to;
  std::optional<WorkerConfig> worker;
  std::vector<std::string> unreadable;  // names of switches set to what they cannot take
};

// The switches as `env` (a lookup such as getenv) holds them; all empty unless QD_AUTOMATION
// is "1".
inline AutomationSwitches automation_switches(const std::function<const char*(const char*)>& env) {
  AutomationSwitches s;
  s.on = automation_requested(env("QD_AUTOMATION"));
  if (!s.on) return s;
  if (const char* v = env("QD_CONNECT_TO")) s.connect_to = net::parse_connect_to(v);
  if (const char* v = env("QD_WORKER_PERIOD_MS")) {
    s.worker = quick_worker_config(v);
    if (!s.worker) s.unreadable.emplace_back("QD_WORKER_PERIOD_MS");
  }
  return s;
}

}  // namespace qd
