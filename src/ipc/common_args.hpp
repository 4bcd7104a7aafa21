#pragma once
// Argument structs that several areas' commands share.
#include <cstdint>
#include <string>
#include <tuple>

#include "ipc/command_args.hpp"
#include "store/message_key.hpp"

namespace qd::ipc {

// A command that names one row by its id: {"id": <i64>}.
struct ById {
  std::int64_t id = 0;
  static constexpr auto args() { return std::tuple{arg("id", &ById::id)}; }
};

// A command that names one account: {"accountId": <i64>}.
struct ByAccount {
  std::int64_t account_id = 0;
  static constexpr auto args() { return std::tuple{arg("accountId", &ByAccount::account_id)}; }
};

// A command that names one message on the server: {"accountId", "folder", "uid"}.
struct ByMessage {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &ByMessage::account_id), arg("folder", &ByMessage::folder),
                      arg("uid", &ByMessage::uid)};
  }
};

// The message that a command's {"accountId", "folder", "uid"} arguments name.
template <class A>
MessageKey message_key(const A& a) {
  return {a.account_id, a.folder, a.uid};
}

// A command whose one argument is the record (or list of records) T under `input`.
template <class T>
struct Input {
  T input{};
  static constexpr auto args() { return std::tuple{arg("input", &Input::input)}; }
};

}  // namespace qd::ipc
