#pragma once
// Semantic versions (major.minor.patch, pre-release, build metadata) and their order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty: a release
};

// Strict form; a leading "v" is accepted. Build metadata is read and dropped.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 as a precedes, equals or follows b (pre-releases precede their release).
int compare(const SemVer& a, const SemVer& b);

}  // namespace qd::update
