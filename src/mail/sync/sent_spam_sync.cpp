#include "mail/sync/sent_spam_sync.hpp"

#include <string>
#include <unordered_set>

#include "mail/account/folder_roles.hpp"
#include "mail/sync/folder_page.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/removed_meanwhile.hpp"
#include "mail/sync/sync_events.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

enum class Role { Sent, Spam };

std::string role_key(Role role) {
  return role == Role::Sent ? "SENT" : "SPAM";
}

struct RolePage {
  std::string remote;
  FolderPage page;
  FolderListing listing;
};

rt::Task<Result<RolePage>> read_role_page(Db& db, const AccountRecord& account,
                                          std::shared_ptr<CredentialStore> creds, Role role,
                                          imap::ClientLimits limits) {
  auto build = build_imap_backend(account, std::move(creds), limits);
  auto client = co_await std::move(build);
  if (!client) co_return std::move(client).error();
  auto find = role == Role::Sent ? find_sent_folder(**client) : find_spam_folder(**client);
  auto name = co_await std::move(find);
  Result<RolePage> out = AppError::imap("");
  if (!name) {
    out = std::move(name).error();
  } else {
    auto read = read_folder_page(**client, *name, 0, role == Role::Sent ? kSentPage : kSpamPage);
    auto page = co_await std::move(read);
    if (page) {
      auto list = list_folder_uids(**client, db, account.id, role_key(role), *name, page->folder);
      auto listed = co_await std::move(list);
      out = RolePage{*name, std::move(*page), std::move(listed)};
    } else {
      out = std::move(page).error();
    }
  }
  auto logout = (*client)->logout();
  co_await std::move(logout);
  co_return out;
}

// Spam rows the page no longer lists go; each deletion stands alone. How many went.
std::uint64_t prune_spam(sql::Connection& c, std::int64_t account_id, const FolderPage& page) {
  std::unordered_set<std::int64_t> listed;
  for (const auto& r : page.records) listed.insert(r.uid);
  auto stored = c.query_column<std::int64_t>(
      "SELECT uid FROM messages WHERE account_id=?1 AND folder='SPAM'", {account_id});
  if (!stored) return 0;
  std::uint64_t gone = 0;
  for (std::int64_t uid : *stored) {
    if (listed.contains(uid)) continue;
    auto n = c.execute("DELETE FROM messages WHERE account_id=?1 AND folder='SPAM' AND uid=?2",
                       {account_id, uid});
    if (n && *n > 0) ++gone;
  }
  return gone;
}

struct RoleWritten {
  std::uint64_t listed = 0;
  bool changed = false;  // a row added, removed or re-marked
};

// A row the store does not hold is left out when rows of the folder were removed since the
// run began (`removals` then): it may be one an action removed while the page was read.
Result<RoleWritten> write_role_page(Db& db, std::int64_t account_id, Role role, const RolePage& got,
                                    std::int64_t removals) {
  const std::string key = role_key(role);
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(const bool moved, removed_since(c, account_id, key, removals));
  auto purged = check_uid_validity(c, account_id, key, got.remote, got.page.folder.uid_validity);
  if (!purged) return std::move(purged).error();
  RoleWritten w;
  w.changed = *purged;
  bool left_out = false;
  for (const auto& r : got.page.records) {
    QD_TRY_ASSIGN(const auto seen,
                  c.query_column<std::int64_t>("SELECT seen FROM messages WHERE account_id=?1 "
                                               "AND folder=?2 AND uid=?3",
                                               {account_id, key, r.uid}));
    if (seen.empty() && moved) {
      left_out = true;
      continue;
    }
    if (seen.empty() || (seen.front() != 0) != r.seen) w.changed = true;
    QD_TRY(upsert_header(c, account_id, key, r, FlagRefresh::SeenOnly));
  }
  if (role == Role::Spam && !got.page.records.empty() && prune_spam(c, account_id, got.page) > 0)
    w.changed = true;
  // Messages the folder no longer holds leave with what was kept for them; the program's own
  // stand-ins for Sent copies not filed yet (negative UIDs) are never listed, and stay.
  QD_TRY_ASSIGN(const auto removed,
                settle_listing(c, account_id, key, got.remote, got.page.folder, got.listing));
  if (removed > 0) w.changed = true;
  if (left_out) QD_TRY(forget_listing(c, account_id, key));
  QD_TRY(tx.commit());
  w.listed = got.page.records.size();
  return w;
}

rt::Task<Result<std::uint64_t>> sync_role(TaskContext ctx, std::int64_t account_id, Role role,
                                          imap::ClientLimits limits) {
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  auto account = load_account_locked(**db, account_id);
  if (!account) co_return std::move(account).error();
  auto removals = removals_now(**db, account_id, role_key(role));
  if (!removals) co_return std::move(removals).error();
  auto read = read_role_page(**db, *account, ctx.credentials, role, limits);
  auto got = co_await std::move(read);
  if (!got) {
    if (role == Role::Spam) co_return std::uint64_t{0};
    co_return std::move(got).error();
  }
  auto written = write_role_page(**db, account_id, role, *got, *removals);
  if (!written) co_return std::move(written).error();
  if (written->changed) {
    InboxUpdate update;
    update.changed = true;
    update.folders.push_back({account_id, role_key(role)});
    emit_quietly(ctx, kInboxUpdatedEvent, rec::write_record(update));
  }
  co_return written->listed;
}

}  // namespace

rt::Task<Result<std::uint64_t>> sync_sent(TaskContext ctx, std::int64_t account_id,
                                          imap::ClientLimits limits) {
  return sync_role(std::move(ctx), account_id, Role::Sent, limits);
}

rt::Task<Result<std::uint64_t>> sync_spam(TaskContext ctx, std::int64_t account_id,
                                          imap::ClientLimits limits) {
  return sync_role(std::move(ctx), account_id, Role::Spam, limits);
}

}  // namespace qd
