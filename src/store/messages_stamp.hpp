#pragma once
// A stamp of the messages as this connection sees them, for values derived from every message
// (the correspondents' tallies) that are kept between calls instead of read again each time.
// It moves whenever this connection changes a row of `messages` (through triggers too) and
// whenever another connection commits to the store.
#include <cstdint>
#include <memory>
#include <optional>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct MessagesStamp {
  std::int64_t local = 0;  // this connection's changes of message rows
  std::int64_t data_version = 0;
  bool operator==(const MessagesStamp&) const = default;
};

Result<MessagesStamp> messages_stamp(sql::Connection& c);

// One value derived from the messages, kept with the connection (as its attachment) while the
// stamp stays. A value built inside a transaction is used but not kept: a rollback would undo
// what it saw without moving the stamp. Without a stamp every call builds afresh.
template <class T>
class MessagesDerived {
 public:
  explicit MessagesDerived(sql::Connection&) {}

  template <class Build>
  Result<std::shared_ptr<const T>> get(sql::Connection& c, Build&& build) {
    const auto now = messages_stamp(c);
    if (now && value_ && stamp_ == *now) return value_;
    QD_TRY_ASSIGN(T fresh, build(c));
    auto made = std::make_shared<const T>(std::move(fresh));
    if (!now || c.in_transaction()) {
      value_.reset();
      return made;
    }
    value_ = made;
    stamp_ = *now;
    return made;
  }

 private:
  std::shared_ptr<const T> value_;
  MessagesStamp stamp_;
};

}  // namespace qd
