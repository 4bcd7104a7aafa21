#pragma once
// A stamp of the messages as this connection sees them, for values derived from every message
// (the correspondents' tallies) that are kept between calls instead of read again each time.
// It moves whenever this connection changes a row of `messages` (through triggers too) and
// whenever another connection commits to the store.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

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

// The ids of the message rows this connection inserted, updated, renumbered (the id before)
// or deleted since the last `take`, for a value kept between calls that reads those rows
// again instead of every message. A row noted and then rolled back is noted all the same:
// reading it again finds it as it is. Rows another connection changed are not known, so its
// commit asks for everything, as do more noted rows than `limit`.
class MessageChangeNotes {
 public:
  MessageChangeNotes(sql::Connection& c, std::size_t limit);

  struct Changes {
    bool everything = false;
    std::vector<std::int64_t> ids;  // ascending; empty when `everything`
  };
  // What changed since the last take; everything the first time.
  Result<Changes> take(sql::Connection& c);
  // True when nothing is noted and no other connection has committed since the last take.
  bool unchanged(sql::Connection& c);

 private:
  struct Noted {
    std::unordered_set<std::int64_t> ids;
    bool overflow = false;
  };
  std::shared_ptr<Noted> noted_ = std::make_shared<Noted>();
  std::optional<std::int64_t> data_version_;  // at the last take
  bool watching_ = false;
};

}  // namespace qd
