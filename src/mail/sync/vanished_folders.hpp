#pragma once
// Folders renamed or deleted on another device: after a whole listing of an account's folders,
// what the store keeps under a key that no listed folder is filed under goes. A rename is not a
// deletion: a folder the server still has under another name takes its rows, and what the user
// made for them, along.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/imap/imap_client.hpp"
#include "mail/imap/imap_types.hpp"
#include "platform/task_context.hpp"
#include "store/db.hpp"
#include "store/sqlite.hpp"

namespace qd {

// A listed folder as the store files it: its key and its name on the server.
struct ListedFolder {
  std::string key, remote;
};

// What the server said, on the connection that listed, of the stored folders its listing
// leaves out.
struct UnlistedCheck {
  // Keys whose folder still opens under its name: the listing left it out, nothing goes.
  std::set<std::string> kept;
  // Keys whose folder the server now lists under another name: the same UIDVALIDITY, and the
  // stored messages it was asked about under their UIDs there.
  std::map<std::string, ListedFolder> renamed;
};

// Asks about the stored folders `listing` leaves out: each is opened by its name (one that
// opens is kept); for those that do not, the listed folders the store has nothing of yet are
// opened to find one with the same UIDVALIDITY, whose messages under the stored UIDs carry
// the stored Message-IDs (a rename). Nothing asked when the listing leaves nothing out. None
// when the connection failed meanwhile: then nothing may go.
rt::Task<std::optional<UnlistedCheck>> check_unlisted_folders(imap::Client& client,
                                                              std::shared_ptr<Db> db,
                                                              std::int64_t account_id,
                                                              std::vector<imap::Folder> listing);

// On the locked connection, in one transaction (the caller's when one is open): for every key
// that no selectable folder of `listing` is filed under (store_folder_key; INBOX always is) and
// that `check` does not keep: a renamed folder's rows, folder record and the user's records
// move to its new key; of any other, the snoozes and follow-ups whose message the account
// still holds in another folder (by Message-ID) move to that message, and the rest goes with
// its rows (remove_message_rows) and the folder record. SENT and SPAM stay while the listing
// has a folder with the role, whatever it is called now. Sent copies' stand-ins (UIDs below 1)
// are the program's own and stay. A listing without the inbox is not whole: nothing goes.
// The rows removed or moved.
Result<std::uint64_t> drop_unlisted_folders(sql::Connection& c, std::int64_t account_id,
                                            const std::vector<imap::Folder>& listing,
                                            const UnlistedCheck& check);

// What every whole listing of an account's folders does with it: the remembered names of role
// folders it contradicts are forgotten, and with a check the store lets go of the folders it
// no longer holds (drop_unlisted_folders; a store failure is logged, the caller goes on); when
// rows went or moved the page is told to read its lists again.
void forget_unlisted_folders(const TaskContext& ctx, std::int64_t account_id,
                             const std::vector<imap::Folder>& listing,
                             const std::optional<UnlistedCheck>& check);

}  // namespace qd
