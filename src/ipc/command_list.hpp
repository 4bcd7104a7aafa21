#pragma once
// Every command as the page sees it: the table's name, kind and handles with the arguments
// its bound struct declares (or, for a command without a body yet, its table line's).
#include <string>
#include <vector>

#include "ipc/command_table.hpp"

namespace qd::ipc {

// In table order; each command's args hold its handles, then its arguments in decoding order.
std::vector<CommandDecl> declared_commands();

// The argument kind as the page's wrappers are checked against it: "text", "opt_text",
// "i64", "opt_i64", "boolean", "opt_bool", "count", "f32_list", "string_list", "opt_port",
// "record", "record_list" or "i64_list".
std::string page_kind(const ArgDecl& a);

// The list the front end's wrappers are checked against (ui/tests/commands.json): one line
// per command, {"name": {"key": "kind", ...}}, in table order.
std::string front_end_command_list();

// The commands whose table line declares arguments although a body is bound to them (so
// their arguments would be written twice); empty when each is declared once.
std::vector<std::string> arguments_declared_twice();

}  // namespace qd::ipc
