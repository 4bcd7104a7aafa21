#pragma once
// CPU time of the whole process (every thread), for benchmarks whose work runs on the run
// time's threads while the benchmark thread waits: Google Benchmark's CPU column counts only
// the waiting thread.
#include <sys/resource.h>

namespace qd::bench {

inline double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

}  // namespace qd::bench
