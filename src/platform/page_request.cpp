#include "platform/page_request.hpp"

#include "lib/json_depth.hpp"
#include "lib/record_reader.hpp"
#include "lib/unicode_text.hpp"

namespace qd {

bool is_app_uri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool navigation_allowed(std::string_view uri) {
  return is_app_uri(uri) || uri == "about:srcdoc";
}

Result<PageRequest> accept_page_request(const PageMessage& msg, std::string_view token,
                                        std::optional<std::string_view> view_uri) {
  const AppError refused = AppError::other(kPageRefusedText);
  if (!view_uri || !is_app_uri(*view_uri) || token.empty()) return refused;
  if (!msg.token || *msg.token != token) return refused;
  if (!msg.cmd) return AppError::other("request without a command");
  PageRequest req{*msg.cmd, nlohmann::json::object()};
  if (!msg.args) return req;
  const auto invalid = [&](std::string_view cause) {
    return AppError::other("invalid args for command `" +
                           echoed_value(req.cmd, kEchoedNameCodePoints) +
                           "`: " + std::string(cause));
  };
  // The bound comes before the parser: deeper documents are not copied or converted anywhere.
  if (auto depth = check_json_depth(*msg.args); !depth) return invalid(depth.error().text);
  // Keys given twice are marked, for the records that refuse them.
  auto args = rec::parse_json_marking_duplicates(*msg.args);
  // The parser's own text would repeat the value; the page only needs to know it is unusable.
  if (!args) return invalid("not valid JSON text");
  if (!args->is_null()) req.args = std::move(*args);
  return req;
}

}  // namespace qd
