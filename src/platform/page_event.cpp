/*
 * Builds the script text that calls the page's emit function.
 */
#include "platform/page_event.hpp"

namespace qd {

namespace {

std::string literal(const nlohmann::ordered_json& j) {
  // `true` escapes non-ASCII characters, and `replace` substitutes invalid UTF-8 where the default
  // handler would throw.
  return j.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string page_event_script(const std::string& event, const nlohmann::ordered_json& payload) {
  return kPageEmitPrefix + literal(nlohmann::ordered_json(event)) + ", " + literal(payload) + ");";
}

}  // namespace qd
