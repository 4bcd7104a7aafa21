#pragma once
// Address header values as the store and the page show them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// Entries joined by ", ": "{name} <{address}>" when the trimmed display name is not blank,
// else the bare address; group members are listed like single addresses; entries without
// an address are left out; no header gives "". Parsed with GMime (encoded words decoded).
std::string format_address_list(std::optional<std::string_view> header_value);

}  // namespace qd
