#pragma once
// The events of Thunderbird's local calendar ("calendar-data/local.sqlite" in a profile),
// copied into the read-only "Thunderbird" calendar.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "lib/result.hpp"
#include "store/db.hpp"

namespace qd {

// Where Thunderbird keeps its profiles under a home folder: the Debian package's, the snap's
// and the flatpak's.
std::vector<std::filesystem::path> thunderbird_profile_roots(const std::filesystem::path& home);

// The local calendar modified last among the profiles under `roots` (on equal times the one
// met first, profiles in name order); none when there is none.
std::optional<std::filesystem::path> find_thunderbird_calendar(
    const std::vector<std::filesystem::path>& roots);

// Finds the calendar under the user's home, reads a private copy of it (its write-ahead log
// included) and writes its events, skipping dismissed uids; returns how many were written.
// The copy is removed on every path.
Result<std::int64_t> import_thunderbird_calendar(Db& db);
// The same with the profile folders given.
Result<std::int64_t> import_thunderbird_calendar(Db& db,
                                                 const std::vector<std::filesystem::path>& roots);

}  // namespace qd
