#pragma once
// The events the back end sends the page, each with the payload records it may carry.
#include <string_view>
#include <vector>

#include "lib/record_reader.hpp"

namespace qd::ipc {

struct EventDecl {
  std::string_view name;
  // One of these records; none for an event without a payload (null).
  std::vector<rec::Shape (*)()> payloads;
};

const std::vector<EventDecl>& event_list();

}  // namespace qd::ipc
