#pragma once
// The switch that lets a WebDriver session drive the window. Off unless the environment
// asks for it exactly, so a stray value never opens the program to remote control.
#include <cstring>

namespace qd {

inline bool automation_requested(const char* value) {
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace qd
