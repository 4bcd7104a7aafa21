#pragma once
// The update service's manifest: what it offers, for which platform, signed how.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"

namespace qd::update {

inline constexpr const char* kTarget = "linux";
inline constexpr const char* kArch = "x86_64";
inline constexpr const char* kPlatformKey = "linux-x86_64";

// What the page is told of an offered release.
struct ReleaseNote {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // display form, see format_pub_date
};

struct Release : ReleaseNote {
  std::string url;
  std::string signature;  // Base64 of the .minisig file
};

// The manifest body of a 2xx answer, read for our platform.
Result<Release> read_manifest(std::string_view body);

// An RFC 3339 time as "2026-07-20 9:05:00.0 +00:00:00"; none when it does not read.
std::optional<std::string> format_pub_date(std::string_view rfc3339);

// The endpoint with {{target}}, {{arch}} and {{current_version}} filled in.
std::string manifest_url(std::string endpoint, std::string_view current_version);

}  // namespace qd::update

QD_RECORD(qd::update::ReleaseNote, "ReleaseNote",
          {field("version", &update::ReleaseNote::version),
           field("notes", &update::ReleaseNote::notes, O),
           field("date", &update::ReleaseNote::date, O)})
