#pragma once
// The HTTP client's test hook as the environment spells it (QD_CONNECT_TO): comma-separated
// "host:port:127.0.0.1:port" entries.
#include <string>
#include <string_view>
#include <vector>

namespace qd::net {

// The entries of `list` in order; empty pieces (",,", a trailing comma) are skipped.
std::vector<std::string> parse_connect_to(std::string_view list);

}  // namespace qd::net
