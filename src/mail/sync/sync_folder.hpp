#pragma once
// Copies the newest page of one server folder into the store (headers and flags only), on a
// fresh connection, and removes the rows of messages the folder no longer holds (moved or
// deleted by another client), after one whole listing of its UIDs; a listing that fails
// removes nothing. New inbox mail is announced with `new-mail` and meets the mail rules.
// Delivery reports in the inbox also get their bodies, so that a bounce is seen unopened.
#include <cstdint>
#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/imap_session.hpp"
#include "platform/task_context.hpp"

namespace qd {

// What one run changed: messages the store did not hold, and rows removed because the
// server no longer holds their messages.
struct FolderSync {
  std::uint64_t fresh = 0;
  std::uint64_t removed = 0;
};

rt::Task<Result<FolderSync>> sync_folder_run(std::string folder_key, std::int64_t account_id,
                                             std::uint32_t page_size, TaskContext ctx,
                                             ImapLimits limits = {});

// The number of listed messages the store did not hold. `folder_key` names the server
// folder exactly (`INBOX` is the server's inbox) and is the key the rows are stored under.
rt::Task<Result<std::uint64_t>> sync_folder(std::string folder_key, std::int64_t account_id,
                                            std::uint32_t page_size, TaskContext ctx,
                                            ImapLimits limits = {});

}  // namespace qd
