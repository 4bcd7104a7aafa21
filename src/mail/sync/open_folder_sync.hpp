#pragma once
// The background round's copy of the folder the page shows besides the inboxes: the Sent and
// spam views by role, any other folder by its name, marks outside the page by CONDSTORE only.
#include <cstdint>
#include <vector>

#include "lib/runtime.hpp"
#include "mail/sync/sync_events.hpp"
#include "platform/open_folder.hpp"
#include "platform/task_context.hpp"

namespace qd {

// Synchronises the shown folder of each of `accounts` it belongs to (none for the inbox or
// no folder); the folders whose rows changed. A failure is logged and leaves that folder for
// the next round.
rt::Task<std::vector<FolderChange>> sync_open_folder(TaskContext ctx, OpenFolder open,
                                                     std::vector<std::int64_t> accounts);

}  // namespace qd
