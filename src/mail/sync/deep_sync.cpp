#include "mail/sync/deep_sync.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "lib/debug_log.hpp"
#include "mail/account/folder_roles.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/sync/folder_page.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/sync_events.hpp"
#include "store/row_record.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

struct AccountRef {
  std::int64_t id = 0;
  std::string name;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::AccountRef, "AccountRef",
          {field("id", &AccountRef::id), field("name", &AccountRef::name)})

namespace qd {
namespace {

struct Collected {
  std::string remote;
  std::uint32_t uid_validity = 0;
  // As the pages came, each written in a transaction of its own: moving 10,000s of records
  // into one list cost more than the parse.
  std::vector<std::vector<HeaderRecord>> pages;
  std::size_t count = 0;
};

// Page after page, newest first, until a short page, the folder's end or the page limit. A
// folder of exactly k full pages ends at its count rather than asking past it.
rt::Task<Result<Collected>> collect_pages(imap::Client& client, std::string folder,
                                          const DeepSyncOptions& opt) {
  Collected out;
  out.remote = folder;
  std::uint64_t exists = 0;
  for (std::uint32_t page = 0; page < opt.max_pages; ++page) {
    if (page > 0 && std::uint64_t(page) * opt.page_size >= exists) break;
    auto read = read_folder_page(client, folder, page, opt.page_size);
    auto got = co_await std::move(read);
    if (!got) {
      // The folder shrank under us after a full page: what was read stands.
      if (page > 0 && got.error().text == "page out of bounds") break;
      co_return std::move(got).error();
    }
    if (page == 0) {
      exists = got->folder.exists;
      out.uid_validity = got->folder.uid_validity;
    }
    const bool full = got->records.size() >= opt.page_size;
    out.count += got->records.size();
    out.pages.push_back(std::move(got->records));
    if (!full) break;
  }
  co_return out;
}

// None when the account has no Sent folder: nothing to read, and nothing wrong.
rt::Task<Result<std::optional<Collected>>> read_folder(const AccountRecord& account,
                                                       std::shared_ptr<CredentialStore> creds,
                                                       bool sent, const DeepSyncOptions& opt) {
  auto build = build_imap_backend(account, std::move(creds), opt.limits);
  auto client = co_await std::move(build);
  if (!client) co_return std::move(client).error();
  Result<std::optional<Collected>> out = std::optional<Collected>{};
  std::optional<std::string> folder = "INBOX";
  if (sent) {
    auto list = (*client)->list_folders();
    auto folders = co_await std::move(list);
    if (folders) {
      folder = sent_folder_in(*folders);
    } else {
      out = std::move(folders).error();
      folder.reset();
    }
  }
  if (folder) {
    auto collect = collect_pages(**client, *folder, opt);
    auto got = co_await std::move(collect);
    if (got) {
      out = std::optional<Collected>{std::move(*got)};
    } else {
      out = std::move(got).error();
    }
  }
  auto logout = (*client)->logout();
  co_await std::move(logout);
  co_return out;
}

// One transaction per page of rows, the UIDVALIDITY check in the first, so no hold of the
// store lock grows with the folder. A failing statement rolls back its page and ends the run;
// the pages before it stay.
Result<std::uint64_t> write_folder(Db& db, std::int64_t account_id, const std::string& key,
                                   const Collected& got, const DeepSyncOptions& opt) {
  std::size_t at = 0;
  do {
    auto guard = db.lock();
    if (!guard) return std::move(guard).error();
    const auto started = std::chrono::steady_clock::now();
    auto& c = guard->conn();
    {
      auto tx = sql::Transaction::begin(c);
      if (!tx) return std::move(tx).error();
      if (at == 0) {
        auto purged = check_uid_validity(c, account_id, key, got.remote, got.uid_validity);
        if (!purged) return std::move(purged).error();
      }
      if (at < got.pages.size()) {
        for (const auto& r : got.pages[at]) {
          auto done = upsert_header(c, account_id, key, r, FlagRefresh::AllThree);
          if (!done) return std::move(done).error();
        }
      }
      ++at;
      if (auto done = tx->commit(); !done) return std::move(done).error();
    }
    if (opt.on_lock_hold) opt.on_lock_hold(std::chrono::steady_clock::now() - started);
  } while (at < got.pages.size());
  return std::uint64_t{got.count};
}

OJson step_event(const AccountRef& a, std::size_t index, std::size_t total, const char* folder) {
  return rec::write_record(DeepSyncStep{a.name, index, total, folder});
}

}  // namespace

rt::Task<Result<std::uint64_t>> deep_sync(TaskContext ctx, DeepSyncOptions opt) {
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  Result<std::vector<AccountRef>> accounts = std::vector<AccountRef>{};
  {
    auto guard = (*db)->lock();
    if (!guard) co_return std::move(guard).error();
    accounts = sql::query_records<AccountRef>(
        guard->conn(), "SELECT id, COALESCE(name,'') AS name FROM accounts ORDER BY id");
  }
  if (!accounts) co_return std::move(accounts).error();

  std::uint64_t written = 0;
  std::optional<AppError> failed;  // the first folder that could not be read
  const std::size_t total = accounts->size();
  for (std::size_t i = 0; i < total; ++i) {
    const auto& ref = (*accounts)[i];
    auto account = load_account_locked(**db, ref.id);
    if (!account) co_return std::move(account).error();
    for (const bool sent : {false, true}) {
      emit_quietly(ctx, kDeepSyncProgressEvent,
                   step_event(ref, i + 1, total, sent ? "Sent" : "Inbox"));
      auto read = read_folder(*account, ctx.credentials, sent, opt);
      auto got = co_await std::move(read);
      if (!got) {
        // The server side of one folder only skips it, unless nothing at all gets stored.
        debug_log("deep_sync[" + std::to_string(ref.id) + "] " + (sent ? "Sent" : "Inbox") +
                  " skipped: " + app_error_display(got.error()));
        if (!failed) failed = got.error();
        continue;
      }
      if (!*got) {
        debug_log("deep_sync[" + std::to_string(ref.id) + "] Sent skipped: no Sent folder");
        continue;
      }
      auto n = write_folder(**db, ref.id, sent ? "SENT" : "INBOX", **got, opt);
      if (!n) co_return std::move(n).error();
      written += *n;
    }
  }
  emit_quietly(ctx, kDeepSyncProgressEvent, rec::write_record(DeepSyncDone{}));
  emit_quietly(ctx, kInboxUpdatedEvent, nullptr);
  if (written == 0 && failed) co_return std::move(*failed);
  co_return written;
}

}  // namespace qd
