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

// One message as the top frame's script posts it: the token, the command's name and the
// arguments as JSON text (the script writes them, so a value JSON cannot hold is refused in
// the page and nothing nested reaches the web process's own serialisation). A field the
// message lacks, or holds as something other than text, is none.
struct PageMessage {
  std::optional<std::string> token;
  std::optional<std::string> cmd;
  std::optional<std::string> args;
};

struct PageRequest {
  std::string cmd;
  nlohmann::json args;  // {} when the page sent none
};

inline constexpr const char* kPageRefusedText = "request refused: not from the application page";

// True for quordesk://app and every path below it, nothing else.
bool is_app_uri(std::string_view uri);

// Whether the window lets a frame navigate to `uri`: the application's own pages, and the
// inline document of a message body frame (exactly "about:srcdoc"; that frame is sandboxed
// without scripts and the bridge refuses any sender but the application page).
bool navigation_allowed(std::string_view uri);

// `view_uri` is the top frame's current address. A foreign sender is refused with
// kPageRefusedText; arguments the program cannot read get
// "invalid args for command `{cmd}`: {cause}".
Result<PageRequest> accept_page_request(const PageMessage& msg, std::string_view token,
                                        std::optional<std::string_view> view_uri);

}  // namespace qd
