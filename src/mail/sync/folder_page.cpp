/*
 * Gives folder copies their shared steps: load an account and connect, select a folder, turn a
 * page of listed headers into records, and list the folder's UIDs. The store lock is held in short
 * scopes and let go before the code waits for the server. Errors come back as results, except in
 * the UID listing, where a failure becomes an answer without a listing; a caller must not take
 * that for an empty folder.
 */
#include "mail/sync/folder_page.hpp"

#include "lib/debug_log.hpp"
#include "mail/account/imap_session.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

Result<AccountRecord> load_account_locked(Db& db, std::int64_t account_id) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  return load_account(guard->conn(), account_id);
}

rt::Task<Result<AccountConnection>> connect_account(TaskContext ctx, std::int64_t account_id,
                                                    imap::ClientLimits limits) {
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  auto account = load_account_locked(**db, account_id);
  if (!account) co_return std::move(account).error();
  // The account is passed on without a move because it is handed back together with the client
  // below.
  auto build = build_imap_backend(*account, ctx.credentials, limits);
  auto client = co_await std::move(build);
  if (!client) co_return std::move(client).error();
  co_return AccountConnection{std::move(*account), std::move(*client)};
}

Result<void> check_folder_name(std::string_view folder) {
  // The length 3 is needed: built from the literal alone, the view would end before the NUL and
  // the search would miss that character.
  if (folder.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return AppError::other("folder name must not contain line breaks or NUL characters");
  }
  return ok_void();
}

rt::Task<Result<FolderPage>> read_folder_page(imap::Client& client, std::string folder,
                                              std::uint32_t page, std::uint32_t page_size) {
  FolderPage out;
  auto select = client.select(folder);
  auto sel = co_await std::move(select);
  if (!sel) co_return std::move(sel).error();
  out.folder = *sel;
  auto listing = client.header_page(std::move(folder), page, page_size);
  auto msgs = co_await std::move(listing);
  if (!msgs) co_return std::move(msgs).error();
  out.records.reserve(msgs->size());
  for (auto& m : *msgs) out.records.push_back(header_record(std::move(m)));
  co_return out;
}

rt::Task<std::optional<imap::UidListing>> whole_listing(imap::Client& client, std::string remote,
                                                        std::string who) {
  auto list = client.uid_listing(remote);
  auto listed = co_await std::move(list);
  if (listed) co_return std::move(*listed);
  debug_log(who + " " + remote +
            ": no rows removed, the listing failed: " + app_error_display(listed.error()));
  co_return std::nullopt;
}

rt::Task<FolderListing> list_folder_uids(imap::Client& client, Db& db, std::int64_t account_id,
                                         std::string key, std::string remote,
                                         imap::SelectInfo selected) {
  {
    // This block ends before the listing is awaited, so a slow server does not keep the store
    // locked.
    auto guard = db.lock();
    if (!guard) co_return FolderListing{};
    auto holds = listing_still_holds(guard->conn(), account_id, key, remote, selected);
    // An error from the check counts as "does not hold": the code goes on and asks the server for
    // the whole listing.
    if (holds && *holds) co_return FolderListing{std::nullopt, true};
  }
  auto list = whole_listing(client, remote, "sync[" + std::to_string(account_id) + "]");
  auto listed = co_await std::move(list);
  co_return FolderListing{std::move(listed), false};
}

}  // namespace qd
