// Folder, Sent, spam and deep synchronisation and the search on the servers: each argument
// struct beside its body.
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "mail/sync/deep_sync.hpp"
#include "mail/sync/folder_page.hpp"
#include "mail/sync/sent_spam_sync.hpp"
#include "mail/sync/server_search.hpp"
#include "mail/sync/sync_folder.hpp"

namespace qd::ipc {

namespace {

// {"accountId", "folder"}: one folder of one account.
struct SyncAccountArgs {
  std::int64_t account_id = 0;
  std::string folder;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &SyncAccountArgs::account_id),
                      arg("folder", &SyncAccountArgs::folder)};
  }
};

// {"accountId", "folder"}: the folder the page shows besides the inboxes; no account for every
// account's (the Sent and spam views), an empty folder for none.
struct OpenFolderArgs {
  std::optional<std::int64_t> account_id;
  std::string folder;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &OpenFolderArgs::account_id),
                      arg("folder", &OpenFolderArgs::folder)};
  }
};

// {"query"}: the text to search for on every account's server.
struct ServerSearchArgs {
  std::string query;
  static constexpr auto args() { return std::tuple{arg("query", &ServerSearchArgs::query)}; }
};

}  // namespace

void bind_sync_commands(BodyRegistry& r) {
  r.async<SyncAccountArgs>("sync_account", [](Invocation& inv, const SyncAccountArgs& a) {
    return sync_folder(a.folder, a.account_id, kOpenedFolderPage, task_context(*inv.app));
  });
  r.async<ByAccount>("sync_sent", [](Invocation& inv, const ByAccount& a) {
    return sync_sent(task_context(*inv.app), a.account_id);
  });
  r.async<ByAccount>("sync_spam", [](Invocation& inv, const ByAccount& a) {
    return sync_spam(task_context(*inv.app), a.account_id);
  });
  r.sync<OpenFolderArgs>("set_open_folder",
                         [](Invocation& inv, const OpenFolderArgs& a) -> Result<void> {
                           QD_TRY(check_folder_name(a.folder));
                           inv.app->open_folder->set(OpenFolder{a.account_id, a.folder});
                           return ok_void();
                         });
  r.async("deep_sync", [](Invocation& inv) { return deep_sync(task_context(*inv.app)); });
  r.async<ServerSearchArgs>("search_server", [](Invocation& inv, const ServerSearchArgs& a) {
    return search_server(task_context(*inv.app), a.query);
  });
}

}  // namespace qd::ipc
