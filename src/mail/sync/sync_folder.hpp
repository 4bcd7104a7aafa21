#pragma once
// Copies the newest page of one server folder into the store (headers and flags only), on a
// fresh connection, and removes the rows of messages the folder no longer holds (moved or
// deleted by another client), after one whole listing of its UIDs; a listing that fails
// removes nothing. New inbox mail is announced with `new-mail` and meets the mail rules.
// Delivery reports in the inbox also get their bodies, so that a bounce is seen unopened.
#include <cstdint>
#include <memory>
#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/imap_session.hpp"
#include "platform/task_context.hpp"

namespace qd {

// The page of a folder the user opened (and of its background round while it is shown).
inline constexpr std::uint32_t kOpenedFolderPage = 300;

// What one run changed: messages the store did not hold, rows removed because the server no
// longer holds their messages, and stored rows whose marks the server changed.
struct FolderSync {
  std::uint64_t fresh = 0;
  std::uint64_t removed = 0;
  std::uint64_t marks = 0;
  std::uint64_t listed = 0;  // headers of the newest page
};

// How a run brings the marks of stored messages outside its page: always (by CONDSTORE where
// the server offers it, else by a fetch of every stored UID's flags), or only by CONDSTORE.
enum class MarksRead { Always, WithCondstore };

// After the newest page, a folder that holds stored rows also gets every message the server
// listed from its fill floor up that the store lacks (new mail beyond the page), in bounded
// steps under one deadline; a run stopped by it leaves the rest to the next. A run that
// changed stored rows says so with `inbox-updated` naming the folder.
rt::Task<Result<FolderSync>> sync_folder_run(std::string folder_key, std::int64_t account_id,
                                             std::uint32_t page_size, TaskContext ctx,
                                             ImapLimits limits = {},
                                             MarksRead marks = MarksRead::Always);

// A folder as a run copies it: the store's key and the server's name (they differ for the
// folders found by role, stored as SENT and SPAM). A folder that mirrors its newest page
// (spam) keeps no row outside it and is not filled.
struct FolderCopy {
  std::string key;
  std::string remote;
  bool mirror_page = false;
};

// The same run on a connection the caller opened (to find the folder's name on it); the
// connection is logged out at the end.
rt::Task<Result<FolderSync>> copy_folder(std::shared_ptr<imap::Client> client,
                                         AccountRecord account, FolderCopy folder,
                                         std::uint32_t page_size, TaskContext ctx,
                                         ImapLimits limits, MarksRead marks);

// The number of listed messages the store did not hold. `folder_key` names the server
// folder exactly (`INBOX` is the server's inbox) and is the key the rows are stored under.
rt::Task<Result<std::uint64_t>> sync_folder(std::string folder_key, std::int64_t account_id,
                                            std::uint32_t page_size, TaskContext ctx,
                                            ImapLimits limits = {});

}  // namespace qd
