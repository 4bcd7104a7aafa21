#pragma once
// The append-only debug log, durideda-debug.log in the data folder.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qd {

// Path of the log file, or none when no data folder can be resolved.
std::optional<std::filesystem::path> debug_log_path();

// One entry's message is cut to this many bytes (on a character boundary, ending "…"), so
// a page or a server cannot write megabytes into the log at once.
inline constexpr std::size_t kDebugLogEntryLimit = 8 * 1024;

// Appends "{unix seconds} {message}\n". Never reports a failure.
void debug_log(std::string_view message);

// Writes the message unless the same text under the same tag was written less than
// 3600 s ago; the next written repeat carries the count of the silent ones.
void debug_log_dedup(std::string_view tag, std::string_view message);

// The same with the monotonic reading given, so tests can move time.
void debug_log_dedup_at(std::string_view tag, std::string_view message,
                        std::chrono::steady_clock::time_point now);

// One tag's entry in the throttle map: only the hash of the last written text is kept.
struct LogThrottleEntry {
  std::chrono::steady_clock::time_point last_written;
  std::uint64_t message_hash = 0;
  std::uint32_t suppressed = 0;  // silent repeats since then, saturating
};

// Applies one call to the tag's entry (created when absent) and returns the line to write,
// if any: the message itself, or with " (and {n} identical since the last one)" once
// 3600 s have passed since the last written line.
std::optional<std::string> log_throttle_apply(std::optional<LogThrottleEntry>& entry,
                                              std::string_view message,
                                              std::chrono::steady_clock::time_point now);

}  // namespace qd
