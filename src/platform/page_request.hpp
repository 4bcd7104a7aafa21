#pragma once
// Which page messages the bridge accepts: only from the top frame's script (it alone knows
// the token) while the view shows the program's own origin.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kAppOrigin = "quordesk://app";

struct PageRequest {
  std::string cmd;
  nlohmann::json args;  // an object; {} when the page sent none
};

// True for quordesk://app and every path below it, nothing else.
bool is_app_uri(std::string_view uri);

// `view_uri` is the top frame's current address.
Result<PageRequest> accept_page_request(const nlohmann::json& msg, std::string_view token,
                                        std::optional<std::string_view> view_uri);

}  // namespace qd
