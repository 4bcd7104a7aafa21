#pragma once
// One message on the server: the key of every side record (to-do marks, snoozes,
// follow-ups, prepared drafts).
#include <cstdint>
#include <string>

namespace qd {

struct MessageKey {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
};

// The message that a command's {"accountId", "folder", "uid"} arguments name.
template <class A>
MessageKey message_key(const A& a) {
  return {a.account_id, a.folder, a.uid};
}

}  // namespace qd
