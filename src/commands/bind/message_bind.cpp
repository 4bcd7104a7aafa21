/*
 * Defines bind_message_commands, which takes a registry and registers nothing.
 */
#include "commands/bind_all.hpp"

namespace qd::ipc {

void bind_message_commands(BodyRegistry&) {}

}  // namespace qd::ipc
