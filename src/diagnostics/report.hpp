#pragma once
// The diagnostics report: version, platform, counts, store size and the redacted tail of
// the debug log. It carries nothing else: no settings, environment, URLs or credentials.
#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/result.hpp"
#include "net/http_client.hpp"
#include "store/sqlite.hpp"

namespace qd::diagnostics {

inline constexpr const char* kOsLine = "linux x86_64";

struct StoreCounts {
  std::int64_t accounts = -1;  // -1: could not be read
  std::int64_t messages = -1;
};
StoreCounts read_store_counts(sql::Connection& conn);

struct Report {
  std::string text;
  std::int64_t generated = 0;  // Unix seconds
};

// `data_dir` holds the store file and the debug log.
Report build_diagnostics_report(const std::filesystem::path& data_dir, const StoreCounts& counts,
                                std::int64_t now_unix);

// Writes the report as "QuorDesk-diagnostics-{secs}.txt" into `folder`, 0600, replacing a
// file (or a symbolic link) of that name; returns the full path.
Result<std::filesystem::path> write_report_file(const std::filesystem::path& folder,
                                                const Report& report);

// The Desktop of the XDG user dirs (else ~/Desktop) when it exists, else `data_dir`.
std::filesystem::path report_folder(const std::filesystem::path& data_dir);

// Posts the report with the user's reply address and note to `support_origin`'s
// "/api/support/report"; the texts the page shows on failure.
rt::Task<Result<void>> send_report(std::string support_origin, Report report, std::string email,
                                   std::string note, net::HttpLimits limits,
                                   std::vector<std::string> connect_to);

}  // namespace qd::diagnostics
