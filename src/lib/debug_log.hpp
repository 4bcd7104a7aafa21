#pragma once
// The append-only debug log, durideda-debug.log in the data folder.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qd {

// Path of the log file, or none when no data folder can be resolved.
std::optional<std::filesystem::path> debug_log_path();

// Appends "{unix seconds} {message}\n". Never reports a failure.
void debug_log(std::string_view message);

// Writes the message unless the same text under the same tag was written less than
// 3600 s ago; the next written repeat carries the count of the silent ones.
void debug_log_dedup(std::string_view tag, std::string_view message);

// The same with the monotonic reading given, so tests can move time.
void debug_log_dedup_at(std::string_view tag, std::string_view message,
                        std::chrono::steady_clock::time_point now);

}  // namespace qd
