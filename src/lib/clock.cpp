#include "lib/clock.hpp"

#include <chrono>

namespace qd {

std::int64_t Clock::system_now_unix() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace qd
