#pragma once
// Every command as the page sees it: the table's name, kind and handles with the arguments
// its bound struct declares (or, for a command without a body yet, its table line's), and
// the page's contract generated from them.
#include <string>
#include <vector>

#include "ipc/command_table.hpp"

namespace qd::ipc {

// In table order; each command's args hold its handles, then its arguments in decoding order.
std::vector<CommandDecl> declared_commands();

// The commands whose table line declares arguments although a body is bound to them (so
// their arguments would be written twice); empty when each is declared once.
std::vector<std::string> arguments_declared_twice();

// The page's contract (ui/tests/contract.json), read from the command table, the bound
// bodies' argument structs and answer types, the event list and the record descriptions:
//   {"commands": {name: {"args": {key: {"required": bool, "type": T}}, "answer": T}},
//    "events": {name: [T, ...]}  (one of the payloads; none: the payload is null),
//    "records": {Name: {"allOptional": bool, "fields": {key: {"presence": "required" |
//                "optional" | "defaulted", "alias"?: key, "written": bool, "type": T}}}}}
// where T is "text", "i64", "u64", "u32", "u16", "bool", "f32", "f64", "json" (any value),
// "null", "unknown" (a body that builds its answer's JSON itself), {"list": T},
// {"optional": T} (T or null) or {"record": Name}.
std::string contract_json();

// The TypeScript declarations of the contract (ui/src/shared/contract.ts): each record as
// an answer gives it (Name) and, when arguments carry it, as the reader takes it (NameArg);
// CommandArgs, CommandAnswers and EventPayloads by name.
std::string contract_typescript();

// What keeps the contract from being whole: a reached type without a shape, two records of
// one name, a command whose answer's shape is unknown.
struct ContractGaps {
  std::vector<std::string> faults;           // never allowed
  std::vector<std::string> unknown_answers;  // command names
};
ContractGaps contract_gaps();

}  // namespace qd::ipc
