/*
 * Defines bind_library_commands, which returns without touching its registry.
 */
#include "commands/bind_all.hpp"

namespace qd::ipc {

void bind_library_commands(BodyRegistry&) {}

}  // namespace qd::ipc
