#include "platform/page_request.hpp"

namespace qd {

bool is_app_uri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Result<PageRequest> accept_page_request(const nlohmann::json& msg, std::string_view token,
                                        std::optional<std::string_view> view_uri) {
  const AppError refused = AppError::other("request refused: not from the application page");
  if (!view_uri || !is_app_uri(*view_uri) || token.empty() || !msg.is_object()) return refused;
  auto t = msg.find("token");
  if (t == msg.end() || !t->is_string() || t->get_ref<const std::string&>() != token)
    return refused;
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return AppError::other("request without a command");
  PageRequest req{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) req.args = *a;
  return req;
}

}  // namespace qd
