#include "store/messages_stamp.hpp"

#include <algorithm>

namespace qd {

namespace {

// Makes the update hook see every changed message row. A DELETE without WHERE on a table
// without delete triggers empties it without reporting the rows; any trigger turns that
// shortcut off. A renumbered row is reported under its new id alone; the old id is reported
// through the temporary table, whose rowid it becomes.
bool watch_message_rows(sql::Connection& c) {
  return c
      .execute_batch(
          "CREATE TEMP TRIGGER IF NOT EXISTS messages_stamp_watch AFTER DELETE ON "
          "main.messages BEGIN SELECT 1; END;"
          "CREATE TEMP TABLE IF NOT EXISTS messages_renumbered (id INTEGER PRIMARY KEY);"
          "CREATE TEMP TRIGGER IF NOT EXISTS messages_renumber_watch AFTER UPDATE OF id ON "
          "main.messages WHEN old.id <> new.id BEGIN INSERT OR REPLACE INTO "
          "messages_renumbered (id) VALUES (old.id); DELETE FROM messages_renumbered; END;")
      .ok();
}

bool is_message_row(std::string_view table) {
  return table == "messages" || table == "messages_renumbered";
}

// Counts this connection's changes of message rows from the first stamp taken on it.
struct MessageChangeCounter {
  std::shared_ptr<std::int64_t> count = std::make_shared<std::int64_t>(0);
  bool watching = false;
  explicit MessageChangeCounter(sql::Connection& c) {
    c.on_row_change([n = count](std::string_view table, std::int64_t) {
      if (table == "messages") ++*n;
    });
    watching = watch_message_rows(c);
  }
};

}  // namespace

Result<MessagesStamp> messages_stamp(sql::Connection& c) {
  const auto& counter = c.attachment<MessageChangeCounter>();
  if (!counter.watching) return AppError::db("the messages can't be watched");
  QD_TRY_ASSIGN(const std::int64_t version, c.data_version());
  return MessagesStamp{*counter.count, version};
}

MessageChangeNotes::MessageChangeNotes(sql::Connection& c, std::size_t limit) {
  c.on_row_change([noted = noted_, limit](std::string_view table, std::int64_t rowid) {
    if (!is_message_row(table) || noted->overflow) return;
    noted->ids.insert(rowid);
    if (noted->ids.size() > limit) {
      noted->overflow = true;
      noted->ids.clear();
    }
  });
  watching_ = watch_message_rows(c);
}

Result<MessageChangeNotes::Changes> MessageChangeNotes::take(sql::Connection& c) {
  QD_TRY_ASSIGN(const std::int64_t version, c.data_version());
  Changes out;
  out.everything = !watching_ || noted_->overflow || data_version_ != version;
  if (!out.everything) {
    out.ids.assign(noted_->ids.begin(), noted_->ids.end());
    std::sort(out.ids.begin(), out.ids.end());
  }
  noted_->ids.clear();
  noted_->overflow = false;
  data_version_ = version;
  return out;
}

bool MessageChangeNotes::unchanged(sql::Connection& c) {
  const auto version = c.data_version();
  return watching_ && version && data_version_ == *version && !noted_->overflow &&
         noted_->ids.empty();
}

}  // namespace qd
