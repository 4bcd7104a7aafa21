/*
 * Defines bind_app_commands, which adds nothing to the registry passed in.
 */
#include "commands/bind_all.hpp"

namespace qd::ipc {

void bind_app_commands(BodyRegistry&) {}

}  // namespace qd::ipc
