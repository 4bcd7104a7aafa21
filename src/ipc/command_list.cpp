#include "ipc/command_list.hpp"

#include <map>

#include "ipc/bind_all.hpp"
#include "lib/json.hpp"

namespace qd::ipc {

namespace {

bool is_handle(const ArgDecl& a) {
  return a.kind == ArgKind::Db || a.kind == ArgKind::App;
}

// Collects what each binding declares, without running anything.
struct Collector final : BodyRegistry {
  std::map<std::string, std::vector<ArgDecl>, std::less<>> args;
  void bind(std::string_view name, CommandKind, Binding b) override {
    args[std::string(name)] = std::move(b.args);
  }
};

Collector bound_commands() {
  Collector c;
  bind_all_bodies(c);
  return c;
}

}  // namespace

std::vector<CommandDecl> declared_commands() {
  const Collector bound = bound_commands();
  std::vector<CommandDecl> out = command_table();
  for (CommandDecl& cmd : out) {
    auto it = bound.args.find(cmd.name);
    if (it == bound.args.end()) continue;
    std::erase_if(cmd.args, [](const ArgDecl& a) { return !is_handle(a); });
    cmd.args.insert(cmd.args.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::string page_kind(const ArgDecl& a) {
  switch (a.kind) {
    case ArgKind::Text:
      return "text";
    case ArgKind::OptText:
      return "opt_text";
    case ArgKind::I64:
      return "i64";
    case ArgKind::OptI64:
      return "opt_i64";
    case ArgKind::Bool:
      return "boolean";
    case ArgKind::OptBool:
      return "opt_bool";
    case ArgKind::Count:
      return "count";
    case ArgKind::F32List:
      return "f32_list";
    case ArgKind::StringList:
      return "string_list";
    case ArgKind::OptPort:
      return "opt_port";
    case ArgKind::Db:
      return "db";
    case ArgKind::App:
      return "app";
    case ArgKind::Record:
      break;
  }
  switch (a.record) {
    case RecordKind::I64List:
      return "i64_list";
    case RecordKind::List:
    case RecordKind::MsgRefList:
    case RecordKind::TouchInputList:
    case RecordKind::TouchInList:
    case RecordKind::MemoryInList:
    case RecordKind::LeadInputList:
      return "record_list";
    default:
      return "record";
  }
}

std::string front_end_command_list() {
  std::string out = "{\n";
  const auto commands = declared_commands();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    OJson keys = OJson::object();
    for (const ArgDecl& a : commands[i].args)
      if (!is_handle(a)) keys[std::string(a.key)] = page_kind(a);
    out += "  " + OJson(std::string(commands[i].name)).dump() + ": " + keys.dump();
    out += i + 1 < commands.size() ? ",\n" : "\n";
  }
  return out + "}\n";
}

std::vector<std::string> arguments_declared_twice() {
  const Collector bound = bound_commands();
  std::vector<std::string> out;
  for (const CommandDecl& cmd : command_table()) {
    if (!bound.args.contains(cmd.name)) continue;
    for (const ArgDecl& a : cmd.args) {
      if (is_handle(a)) continue;
      out.emplace_back(cmd.name);
      break;
    }
  }
  return out;
}

}  // namespace qd::ipc
