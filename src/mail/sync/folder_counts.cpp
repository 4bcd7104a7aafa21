/*
 * Connects to one account's server, takes its folder list, and asks each folder in turn for its
 * message total and its unseen messages, all on the same client. Before any counting, the list is
 * also used to settle what the store keeps of folders that are no longer listed, so that work is
 * done even if every count then fails. Failing to connect or to list ends the call with the error.
 */
#include "mail/sync/folder_counts.hpp"

#include "mail/account/folder_roles.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/sync/vanished_folders.hpp"

namespace qd {

namespace {

std::optional<std::string> kind_text(imap::FolderKind k) {
  switch (k) {
    case imap::FolderKind::Inbox:
      return "inbox";
    case imap::FolderKind::Sent:
      return "sent";
    case imap::FolderKind::Drafts:
      return "drafts";
    case imap::FolderKind::Trash:
      return "trash";
    default:
      return std::nullopt;
  }
}

}  // namespace

rt::Task<Result<std::vector<FolderInfo>>> folder_counts(AccountRecord account, TaskContext ctx,
                                                        imap::ClientLimits limits) {
  // Taken before the account is moved into the backend builder; the store calls further down still
  // need it.
  const std::int64_t account_id = account.id;
  auto build = build_imap_backend(std::move(account), ctx.credentials, limits);
  auto client = co_await std::move(build);
  if (!client) co_return std::move(client).error();
  auto list = (*client)->list_folders();
  auto folders = co_await std::move(list);
  if (!folders) co_return std::move(folders).error();
  auto ask = check_unlisted_folders(**client, ctx.db, account_id, *folders);
  const auto checked = co_await std::move(ask);
  forget_unlisted_folders(ctx, account_id, *folders, checked);
  std::vector<FolderInfo> out;
  for (const auto& f : *folders) {
    auto examine = (*client)->select(f.name, true);
    auto sel = co_await std::move(examine);
    if (!sel) continue;
    FolderInfo info{f.name, kind_text(f.kind), store_folder_key(*folders, f.name), sel->exists, 0};
    auto search = (*client)->uid_search(f.name, imap::SearchQuery{true, {}});
    auto unseen = co_await std::move(search);
    if (unseen) info.unread = unseen->size();
    out.push_back(std::move(info));
  }
  // The counts are already gathered, so the outcome of the logout is not looked at.
  auto logout = (*client)->logout();
  co_await std::move(logout);
  co_return out;
}

}  // namespace qd
