/*
 * Defines bind_link_commands, a call that has no effect.
 */
#include "commands/bind_all.hpp"

namespace qd::ipc {

void bind_link_commands(BodyRegistry&) {}

}  // namespace qd::ipc
