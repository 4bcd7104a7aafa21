#pragma once
// The script that hands one back-end event to the page's bridge.
#include <nlohmann/json.hpp>
#include <string>

namespace qd {

inline constexpr const char* kPageEmitPrefix =
    "window.__QUORDESK_EMIT__ && window.__QUORDESK_EMIT__(";

// Name and payload go in as JSON written by the JSON writer (ASCII only, so no line
// separator or stray byte can end the literal), never pasted text.
std::string page_event_script(const std::string& event, const nlohmann::ordered_json& payload);

}  // namespace qd
