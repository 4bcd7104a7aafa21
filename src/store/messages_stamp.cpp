#include "store/messages_stamp.hpp"

namespace qd {

namespace {

// Counts this connection's changes of message rows from the first stamp taken on it.
struct MessageChangeCounter {
  std::shared_ptr<std::int64_t> count = std::make_shared<std::int64_t>(0);
  bool watching = false;
  explicit MessageChangeCounter(sql::Connection& c) {
    c.on_row_change([n = count](std::string_view table, std::int64_t) {
      if (table == "messages") ++*n;
    });
    // A DELETE without WHERE on a table without delete triggers empties it without reporting
    // the rows; any trigger turns that shortcut off.
    watching = c.execute_batch(
                    "CREATE TEMP TRIGGER IF NOT EXISTS messages_stamp_watch AFTER "
                    "DELETE ON main.messages BEGIN SELECT 1; END;")
                   .ok();
  }
};

}  // namespace

Result<MessagesStamp> messages_stamp(sql::Connection& c) {
  const auto& counter = c.attachment<MessageChangeCounter>();
  if (!counter.watching) return AppError::db("the messages can't be watched");
  QD_TRY_ASSIGN(const std::int64_t version, c.data_version());
  return MessagesStamp{*counter.count, version};
}

}  // namespace qd
