/*
 * Defines bind_draft_commands, whose empty body registers no command.
 */
#include "commands/bind_all.hpp"

namespace qd::ipc {

void bind_draft_commands(BodyRegistry&) {}

}  // namespace qd::ipc
