#pragma once
// The argument readers: each takes the command name, the argument's declaration and the
// request payload and gives the decoded value or the argument error's text.
#include <string>
#include <string_view>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/invocation.hpp"

namespace qd::ipc {

// "invalid args `{key}` for command `{name}`: {cause}"
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause);
// "state not managed for field `db` on command `{name}`. You must call `.manage()` ..."
std::string state_not_managed_text(std::string_view name);

// One argument (not the store or application handle).
Result<ArgValue> read_arg(std::string_view name, const ArgDecl& decl, const Payload& payload);

// Every argument in declared order; the first failure is the answer (an Other error with
// the full text) and later arguments are not examined.
Result<Args> decode_args(const CommandDecl& cmd, const Payload& payload, const App& app);

}  // namespace qd::ipc
