#pragma once
// The folders of one account as the server lists them, each with its role and live counts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/account_record.hpp"
#include "mail/imap/imap_client.hpp"
#include "platform/task_context.hpp"
#include "store/db.hpp"

namespace qd {

struct FolderInfo {
  std::string name;
  std::optional<std::string> kind;  // "inbox", "sent", "drafts", "trash"; none otherwise
  // What the store files the folder's mail under: INBOX, SENT and SPAM by role, else the
  // name. Opening the folder by this key keeps its messages in one set of rows.
  std::string key;
  std::uint64_t total = 0;
  std::uint64_t unread = 0;
};

// On a fresh connection: each folder examined (read-only, so counting changes no flag) and
// searched for UNSEEN. A folder that cannot be examined is left out; a failed search counts
// 0 unread. The listing is a whole one: what the store keeps of folders it no longer holds
// goes, or follows a folder renamed (check_unlisted_folders, forget_unlisted_folders); a store
// failure there is logged and the counts still answered.
rt::Task<Result<std::vector<FolderInfo>>> folder_counts(AccountRecord account, TaskContext ctx,
                                                        imap::ClientLimits limits = {});

}  // namespace qd

QD_RECORD(qd::FolderInfo, "FolderInfo",
          {field("name", &FolderInfo::name), field("kind", &FolderInfo::kind),
           field("key", &FolderInfo::key), field("total", &FolderInfo::total),
           field("unread", &FolderInfo::unread)})
