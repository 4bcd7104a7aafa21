#pragma once
// One message on the server: the key of every side record (to-do marks, snoozes,
// follow-ups, prepared drafts).
#include <cstdint>
#include <string>

#include "lib/record_reader.hpp"

namespace qd {

struct MessageKey {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
};

}  // namespace qd

QD_RECORD(qd::MessageKey, "MessageKey",
          {field("account_id", &MessageKey::account_id), field("folder", &MessageKey::folder),
           field("uid", &MessageKey::uid)})
