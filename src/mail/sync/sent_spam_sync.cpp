#include "mail/sync/sent_spam_sync.hpp"

#include <string>

#include "mail/account/folder_roles.hpp"
#include "mail/sync/folder_page.hpp"
#include "mail/sync/sync_folder.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

enum class Role { Sent, Spam };

// Finds the role's folder on a fresh connection and copies it there as every folder is copied.
rt::Task<Result<FolderSync>> sync_role(TaskContext ctx, std::int64_t account_id, Role role,
                                       ImapLimits limits, MarksRead marks) {
  auto connect = connect_account(ctx, account_id, limits.client);
  auto got = co_await std::move(connect);
  if (!got) co_return std::move(got).error();
  auto find = role == Role::Sent ? find_sent_folder(*got->client) : find_spam_folder(*got->client);
  auto name = co_await std::move(find);
  if (!name) {
    auto logout = got->client->logout();
    co_await std::move(logout);
    co_return std::move(name).error();
  }
  FolderCopy folder{role == Role::Sent ? "SENT" : "SPAM", std::move(*name), role == Role::Spam};
  const std::uint32_t page = role == Role::Sent ? kSentPage : kSpamPage;
  auto copy = copy_folder(std::move(got->client), std::move(got->account), std::move(folder), page,
                          std::move(ctx), limits, marks);
  co_return co_await std::move(copy);
}

}  // namespace

rt::Task<Result<FolderSync>> sync_sent_run(TaskContext ctx, std::int64_t account_id,
                                           ImapLimits limits, MarksRead marks) {
  return sync_role(std::move(ctx), account_id, Role::Sent, limits, marks);
}

rt::Task<Result<FolderSync>> sync_spam_run(TaskContext ctx, std::int64_t account_id,
                                           ImapLimits limits, MarksRead marks) {
  return sync_role(std::move(ctx), account_id, Role::Spam, limits, marks);
}

rt::Task<Result<std::uint64_t>> sync_sent(TaskContext ctx, std::int64_t account_id,
                                          imap::ClientLimits limits) {
  auto run = sync_sent_run(std::move(ctx), account_id, ImapLimits{.client = limits});
  auto done = co_await std::move(run);
  if (!done) co_return std::move(done).error();
  co_return done->listed;
}

rt::Task<Result<std::uint64_t>> sync_spam(TaskContext ctx, std::int64_t account_id,
                                          imap::ClientLimits limits) {
  auto run = sync_spam_run(std::move(ctx), account_id, ImapLimits{.client = limits});
  auto done = co_await std::move(run);
  // Only the store's failures are the command's; the server's leave the view as it was.
  if (!done) {
    if (done.error().kind == ErrorKind::Db) co_return std::move(done).error();
    co_return std::uint64_t{0};
  }
  co_return done->listed;
}

}  // namespace qd
