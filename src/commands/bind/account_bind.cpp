/*
 * Defines bind_account_commands, which leaves the registry it receives unchanged.
 */
#include "commands/bind_all.hpp"

namespace qd::ipc {

void bind_account_commands(BodyRegistry&) {}

}  // namespace qd::ipc
