/*
 * Binds the asynchronous synchronisation commands for one folder, the Sent folder, spam and the
 * deep run. Each body creates a task, awaits it, and answers with either its error or a count. The
 * arguments are read while the task is being created, so a body does not touch the invocation
 * again after its await.
 */
#include "ipc/bind_all.hpp"
#include "mail/sync/deep_sync.hpp"
#include "mail/sync/sent_spam_sync.hpp"
#include "mail/sync/sync_folder.hpp"

namespace qd::ipc {

namespace {

// Used by sync_account alone; the other commands pass no such number.
constexpr std::uint32_t kOpenedFolderPage = 300;

// Takes every count as an unsigned 64-bit number, so the commands reply in one numeric form
// whatever integer type their task yields.
OJson count_reply(std::uint64_t n) {
  return OJson(n);
}

}  // namespace

void bind_sync_commands(BodyRegistry& r) {
  r.async("sync_account", [](Invocation& inv) -> rt::Task<Result<OJson>> {
    auto task = sync_folder(inv.args.text("folder"), inv.args.i64("accountId"), kOpenedFolderPage,
                            *inv.app);
    auto n = co_await std::move(task);
    if (!n) co_return std::move(n).error();
    co_return count_reply(*n);
  });
  r.async("sync_sent", [](Invocation& inv) -> rt::Task<Result<OJson>> {
    auto task = sync_sent(*inv.app, inv.args.i64("accountId"));
    auto n = co_await std::move(task);
    if (!n) co_return std::move(n).error();
    co_return count_reply(*n);
  });
  r.async("sync_spam", [](Invocation& inv) -> rt::Task<Result<OJson>> {
    auto task = sync_spam(*inv.app, inv.args.i64("accountId"));
    auto n = co_await std::move(task);
    if (!n) co_return std::move(n).error();
    co_return count_reply(*n);
  });
  r.async("deep_sync", [](Invocation& inv) -> rt::Task<Result<OJson>> {
    // Takes the app alone: no account or folder is chosen by the caller.
    auto task = deep_sync(*inv.app);
    auto n = co_await std::move(task);
    if (!n) co_return std::move(n).error();
    co_return count_reply(*n);
  });
}

}  // namespace qd::ipc
