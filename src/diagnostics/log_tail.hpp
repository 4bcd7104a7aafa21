#pragma once
// The most recent part of the debug log, as the diagnostics report carries it.
#include <cstddef>
#include <filesystem>
#include <string>

namespace qd::diagnostics {

inline constexpr std::size_t kLogTailBytes = 524'288;
inline constexpr const char* kNoLogYet = "(no log file yet)";

// Reads only the last kLogTailBytes of the file. A longer file is cut after the first line
// feed in that window, or, without one, at the first whole character. Invalid UTF-8 becomes
// U+FFFD. A file that cannot be read gives "(no log file yet)".
std::string read_log_tail(const std::filesystem::path& log);

}  // namespace qd::diagnostics
