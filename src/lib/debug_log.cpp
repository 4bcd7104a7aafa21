#include "lib/debug_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/clock.hpp"
#include "lib/paths.hpp"
#include "lib/siphash.hpp"
#include "lib/unicode_text.hpp"

namespace qd {

std::optional<std::filesystem::path> debug_log_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "durideda-debug.log";
}

void debug_log(std::string_view message) {
  auto path = debug_log_path();
  if (!path) return;
  create_private_dir(path->parent_path());
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = std::to_string(Clock::system_now_unix());
  line += ' ';
  if (message.size() > kDebugLogEntryLimit) {
    line += utf8_prefix_within(message, kDebugLogEntryLimit - std::string_view("…").size());
    line += "…";
  } else {
    line += message;
  }
  line += '\n';
  // One write call per line, so lines from several threads never interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::optional<std::string> log_throttle_apply(std::optional<LogThrottleEntry>& entry,
                                              std::string_view message,
                                              std::chrono::steady_clock::time_point now) {
  const std::uint64_t h = siphash13(message);
  if (!entry || entry->message_hash != h) {
    // A new tag, or the tag now carries another text: the old count is dropped unwritten.
    entry = LogThrottleEntry{now, h, 0};
    return std::string(message);
  }
  LogThrottleEntry& e = *entry;
  if (now < e.last_written || now - e.last_written < std::chrono::seconds(3600)) {
    if (e.suppressed != std::numeric_limits<std::uint32_t>::max()) ++e.suppressed;
    return std::nullopt;
  }
  const std::uint32_t n = e.suppressed;
  e.last_written = now;
  e.suppressed = 0;
  return std::string(message) + " (and " + std::to_string(n) + " identical since the last one)";
}

namespace {

struct ThrottleMap {
  std::mutex mutex;
  std::unordered_map<std::string, std::optional<LogThrottleEntry>> entries;
};

ThrottleMap& throttle_map() {
  static ThrottleMap map;  // process-wide log-throttle cache
  return map;
}

}  // namespace

void debug_log_dedup_at(std::string_view tag, std::string_view message,
                        std::chrono::steady_clock::time_point now) {
  std::optional<std::string> line;
  {
    ThrottleMap& map = throttle_map();
    std::lock_guard lock(map.mutex);
    line = log_throttle_apply(map.entries[std::string(tag)], message, now);
  }
  // The file write happens outside the map lock.
  if (line) debug_log(*line);
}

void debug_log_dedup(std::string_view tag, std::string_view message) {
  debug_log_dedup_at(tag, message, std::chrono::steady_clock::now());
}

}  // namespace qd
