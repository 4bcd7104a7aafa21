#pragma once
// The fixed set of IPC commands in matching order: each name with its kind and the handles
// it needs (the store, the application). A command's arguments are declared once, by the
// argument struct bound beside its body (ipc/commands/<area>.cpp); a command that has no
// body yet keeps its arguments on its line here until it gets one.
#include <cstddef>
#include <string_view>
#include <vector>

#include "lib/record_reader.hpp"

namespace qd::ipc {

enum class CommandKind { Sync, Async };

enum class ArgKind {
  Text,        // a string
  OptText,     // a string; null or absent give none
  I64,         // an integer token in the signed 64-bit range
  OptI64,      // as I64; null or absent give none
  Bool,        // true or false
  OptBool,     // true or false; null or absent give none
  Count,       // an integer token from 0 to 2^64 - 1
  F32List,     // an array of numbers, each made a 32-bit float
  StringList,  // an array of strings
  OptPort,     // an integer token from 0 to 65535; null or absent give none (Args::opt_i64)
  Record,      // a record or list read by its record reader
  Db,          // the registered store handle; reads nothing
  App,         // the running application; reads nothing, never fails
};

// Which reader a Record argument uses.
enum class RecordKind {
  None,
  One,               // a record read by the binding's own type (see ipc/command_args.hpp)
  List,              // a list of records read by the binding's own type
  NewAccount,        // NewAccount
  UpdateAccount,     // UpdateAccount
  SendInput,         // SendInput
  DraftInput,        // DraftInput
  RuleInput,         // RuleInput
  SaveSignature,     // SaveSignature
  TolvinDraftInput,  // TolvinDraftInput
  ChatRequest,       // ChatRequest
  MsgRefList,        // std::vector<MsgRef>
  TouchInputList,    // std::vector<TouchInput>
  TouchInList,       // std::vector<TouchIn>
  MemoryInList,      // std::vector<MemoryIn>
  LeadInputList,     // std::vector<LeadInput>
  I64List,           // std::vector<std::int64_t>
};

struct ArgDecl {
  ArgKind kind;
  std::string_view key;
  RecordKind record = RecordKind::None;
  // The value's shape as the page's contract gives it; none for a handle.
  rec::Shape (*shape)() = nullptr;
  // A record argument the call may leave out: read as null.
  bool optional_record = false;
};

struct CommandDecl {
  std::string_view name;
  CommandKind kind;
  // The handles first, then, for a command without a body yet, its arguments.
  std::vector<ArgDecl> args;

  bool uses_store() const {
    for (const auto& a : args)
      if (a.kind == ArgKind::Db) return true;
    return false;
  }
};

// All commands, in matching order.
const std::vector<CommandDecl>& command_table();

// Index of the first command whose name equals `name` byte for byte (length compared
// first), or -1.
std::ptrdiff_t find_command(std::string_view name);

}  // namespace qd::ipc
