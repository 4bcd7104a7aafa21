#pragma once
// What every folder copy shares: the account load under the store lock, the folder-name
// check, one page of headers read on a fresh connection, and the folder's UID listing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/account_record.hpp"
#include "mail/imap/imap_client.hpp"
#include "mail/sync/envelope_record.hpp"
#include "mail/sync/folder_state.hpp"
#include "platform/task_context.hpp"
#include "store/db.hpp"

namespace qd {

// Takes the store lock only for the read.
Result<AccountRecord> load_account_locked(Db& db, std::int64_t account_id);

// An account, loaded under the store lock, and a fresh connection to its server.
struct AccountConnection {
  AccountRecord account;
  std::shared_ptr<imap::Client> client;
};
rt::Task<Result<AccountConnection>> connect_account(TaskContext ctx, std::int64_t account_id,
                                                    imap::ClientLimits limits);

// A folder name that could break out of its IMAP string (CR, LF, NUL) is refused before any
// connection.
Result<void> check_folder_name(std::string_view folder);

struct FolderPage {
  imap::SelectInfo folder;            // as selected: message count and UIDVALIDITY
  std::vector<HeaderRecord> records;  // newest first
};

// Selects the folder and reads page `page` of `page_size` headers, newest first.
rt::Task<Result<FolderPage>> read_folder_page(imap::Client& client, std::string folder,
                                              std::uint32_t page, std::uint32_t page_size);

// One whole listing of the folder's UIDs; a failure is logged under `who` and answers none,
// so no row is removed.
rt::Task<std::optional<imap::UidListing>> whole_listing(imap::Client& client, std::string remote,
                                                        std::string who);

// One listing of the folder's UIDs (remote name `remote`, stored under `key`), unless its
// last whole listing still holds for the folder as selected. A failed listing is logged and
// answers neither, so no row is removed.
rt::Task<FolderListing> list_folder_uids(imap::Client& client, Db& db, std::int64_t account_id,
                                         std::string key, std::string remote,
                                         imap::SelectInfo selected);

}  // namespace qd
