#include "mail/sync/open_folder_sync.hpp"

#include <string>

#include "lib/debug_log.hpp"
#include "mail/account/user_words.hpp"
#include "mail/sync/sent_spam_sync.hpp"
#include "mail/sync/sync_folder.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// A flags fetch of every stored UID each round would cost the server more than the round is
// worth; the page's own rows bring their marks anyway.
constexpr MarksRead kRoundMarks = MarksRead::WithCondstore;

rt::Task<Result<FolderSync>> sync_one(const TaskContext& ctx, const std::string& key,
                                      std::int64_t account_id) {
  if (key == "SENT") return sync_sent_run(ctx, account_id, {}, kRoundMarks);
  if (key == "SPAM") return sync_spam_run(ctx, account_id, {}, kRoundMarks);
  return sync_folder_run(key, account_id, kOpenedFolderPage, ctx, {}, kRoundMarks);
}

}  // namespace

rt::Task<std::vector<FolderChange>> sync_open_folder(TaskContext ctx, OpenFolder open,
                                                     std::vector<std::int64_t> accounts) {
  std::vector<FolderChange> changed;
  // The inboxes have their own step in the round.
  if (open.folder.empty() || open.folder == "INBOX") co_return changed;
  for (const std::int64_t id : accounts) {
    if (open.account_id && *open.account_id != id) continue;
    auto task = sync_one(ctx, open.folder, id);
    auto got = co_await std::move(task);
    if (!got && is_folder_gone_elsewhere(got.error())) {
      // The page follows it to its new name, or lets it go.
      changed.push_back({id, open.folder, true});
    } else if (!got) {
      debug_log("sync[" + std::to_string(id) + "] " + open.folder +
                ": the shown folder left for the next round: " + app_error_display(got.error()));
    } else if (got->fresh + got->removed + got->marks > 0) {
      changed.push_back({id, open.folder});
    }
  }
  co_return changed;
}

}  // namespace qd
