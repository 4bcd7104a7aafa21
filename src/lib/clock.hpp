#pragma once
// Wall-clock source in Unix seconds, injectable so tests can move time.
#include <cstdint>
#include <functional>

namespace qd {

struct Clock {
  std::function<std::int64_t()> now_fn;
  std::int64_t now_unix() const { return now_fn ? now_fn() : system_now_unix(); }

  // Whole seconds since 1970 (0 for a clock set before 1970).
  static std::int64_t system_now_unix();
  static Clock system() { return Clock{}; }
  static Clock fixed(std::int64_t t) { return Clock{[t] { return t; }}; }
};

inline std::int64_t unix_now() { return Clock::system_now_unix(); }

}  // namespace qd
