#pragma once
// The Joplin notes commands, bound with the HTTP limits to use, so tests can hand in short
// ones to meet a frozen service.
#include "ipc/command_args.hpp"
#include "net/http_client.hpp"

namespace qd::ipc {

void bind_notes_commands_with(BodyRegistry& r, net::HttpLimits limits);

}  // namespace qd::ipc
