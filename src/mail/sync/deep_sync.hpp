#pragma once
// Mirrors every account's inbox and Sent folder far past one page: page after page of
// headers by UID on fresh connections, each page written as it comes (pages that waited
// meanwhile in the same store transaction). Reports `deep-sync-progress` and ends with
// `inbox-updated`.
#include <chrono>
#include <cstdint>
#include <functional>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/imap/imap_client.hpp"
#include "platform/task_context.hpp"

namespace qd {

struct DeepSyncOptions {
  std::uint32_t page_size = 200;
  std::uint32_t max_pages = 401;  // pages 0 to 400
  imap::ClientLimits limits;
  // Told how long each page's write held the store lock (benchmarks).
  std::function<void(std::chrono::steady_clock::duration)> on_lock_hold;
  // Told on the reading side after each page is read, before the next is asked for (tests:
  // another client's changes between pages).
  std::function<void()> on_page_read;
};

// The number of header rows written (new and refreshed alike). A store failure ends the
// run. A server failure ends only that folder's read (its rows as they were, a debug-log
// line) and the run goes on; an account's two folders are read one after the other on one
// connection when the server allows no second. An account without a Sent folder is no
// failure. Pages go by UID from a listing of the folder, and the folder is listed again at
// its end. When a folder could not be read, or one still holds mail that was not read, the
// run (after writing all it read) answers an error naming them, account and folder, never a
// success. A page's rows follow the writers' rule (removed_meanwhile.hpp): none an action
// removed while it was read is written back.
rt::Task<Result<std::uint64_t>> deep_sync(TaskContext ctx, DeepSyncOptions opt = {});

}  // namespace qd
