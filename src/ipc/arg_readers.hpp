#pragma once
// The argument readers: each takes the command name, the argument's declaration and the
// request payload and gives the decoded value or the argument error's text.
#include <string>
#include <string_view>

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"

namespace qd::ipc {

// "invalid args `{key}` for command `{name}`: {cause}"
std::string invalid_args_text(std::string_view name, std::string_view key, std::string_view cause);
// "state not managed for field `db` on command `{name}`. You must call `.manage()` ..."
std::string state_not_managed_text(std::string_view name);

// One decoded argument. Records and lists of records are held in `std::any` as the record
// type T or std::vector<T>.
using ArgValue = std::variant<std::monostate, std::string, std::optional<std::string>, std::int64_t,
                              std::optional<std::int64_t>, bool, std::optional<bool>, std::uint64_t,
                              std::vector<float>, std::vector<std::string>, std::any>;

// Decodes a present value (null included) by the declaration's kind.
Result<ArgValue> read_value(const ArgDecl& decl, const nlohmann::json& v);

// Finds the argument's value in the payload (null for an absent optional one) and hands it
// to `read`; a missing key, a bytes payload or a failure of `read` give the argument error.
Result<void> read_arg_as(std::string_view name, const ArgDecl& decl, const Payload& payload,
                         const std::function<Result<void>(const nlohmann::json&)>& read);

// One argument (not the store or application handle).
Result<ArgValue> read_arg(std::string_view name, const ArgDecl& decl, const Payload& payload);

// The handles of the table line, then (with_arguments) the arguments it declares, in order;
// the first failure is the answer (an Other error with the full text) and later arguments
// are not examined.
Result<void> check_table_args(const CommandDecl& cmd, const Payload& payload, const App& app,
                              bool with_arguments);

}  // namespace qd::ipc
