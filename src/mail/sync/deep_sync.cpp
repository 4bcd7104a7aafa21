#include "mail/sync/deep_sync.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/channel.hpp"
#include "lib/debug_log.hpp"
#include "mail/account/folder_roles.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/sync/folder_page.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/message_ops.hpp"
#include "mail/sync/page_writer.hpp"
#include "mail/sync/removed_meanwhile.hpp"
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

// What the reading side of a folder hands the writing side: a page as it came, or how the
// read ended.
struct FolderNews {
  enum class Kind { Page, Read, Failed, NoFolder };
  Kind kind = Kind::Page;
  std::string remote;
  std::uint32_t uid_validity = 0;
  // The page's rows, made on the reading side: the writing side only writes.
  std::vector<HeaderRecord> records;
  // The folder's removal count before the page (with Read: the last listing) was asked for.
  std::int64_t removals = 0;
  std::optional<AppError> error;
  // With Read: the folder's UIDs as listed after its pages; none when the listing failed.
  std::optional<imap::UidListing> listing;
  // With Read: UIDs the folder holds that were not read, newest first.
  std::vector<std::uint32_t> unread;
};
using News = Channel<FolderNews>;
using Stop = std::shared_ptr<std::atomic<bool>>;

FolderNews ended(FolderNews::Kind kind, std::optional<AppError> error = std::nullopt) {
  FolderNews n;
  n.kind = kind;
  n.error = std::move(error);
  return n;
}

// Where a folder's read goes: the folder's store, its key and the account.
struct ReadTarget {
  Db& db;
  std::int64_t account_id;
  std::string key;
};

// How often the end of a folder's read lists it again to fetch what came meanwhile or was
// not answered, before naming what is still unread.
constexpr int kCatchUpRounds = 3;

// A whole listing of the folder as the server holds it now (after its news). Mail that comes
// or goes while it is asked makes the count disagree: that is asked again.
rt::Task<Result<imap::UidListing>> listing_now(imap::Client& client, const std::string& folder) {
  std::optional<AppError> last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto select = client.select(folder);
    auto selected = co_await std::move(select);
    if (!selected) co_return std::move(selected).error();
    auto list = client.uid_listing(folder);
    auto listed = co_await std::move(list);
    if (listed) co_return std::move(*listed);
    last = std::move(listed).error();
  }
  co_return std::move(*last);
}

// The newest `most` UIDs of a listing, newest first.
std::vector<std::uint32_t> newest_uids(const imap::UidListing& listing, std::uint64_t most) {
  std::vector<std::uint32_t> out;
  out.reserve(std::min<std::uint64_t>(listing.count(), most));
  for (auto r = listing.ranges.rbegin(); r != listing.ranges.rend() && out.size() < most; ++r) {
    for (std::uint64_t uid = r->second; uid >= r->first && out.size() < most; --uid)
      out.push_back(std::uint32_t(uid));
  }
  return out;
}

// The UIDs of a listing from `low` up that are not in `read` (ascending), newest first.
std::vector<std::uint32_t> not_read(const imap::UidListing& listing, std::uint32_t low,
                                    const std::vector<std::uint32_t>& read) {
  std::vector<std::uint32_t> out;
  for (auto r = listing.ranges.rbegin(); r != listing.ranges.rend(); ++r) {
    if (r->second < low) break;
    for (std::uint64_t uid = r->second; uid >= std::max(r->first, low); --uid) {
      if (!std::binary_search(read.begin(), read.end(), std::uint32_t(uid)))
        out.push_back(std::uint32_t(uid));
    }
  }
  return out;
}

// Fetches these UIDs page by page and hands each page on; what the server answered joins
// `read`. False when a fetch failed (the failure is sent) or the writing side gave up.
rt::Task<bool> send_uids(imap::Client& client, const ReadTarget& to, const std::string& folder,
                         std::uint32_t uid_validity, const std::vector<std::uint32_t>& uids,
                         const DeepSyncOptions& opt, News::Sender& out,
                         const std::atomic<bool>& stop, std::vector<std::uint32_t>& read) {
  for (std::size_t at = 0; at < uids.size(); at += opt.page_size) {
    if (stop) co_return false;
    const auto removals = removals_now(to.db, to.account_id, to.key);
    if (!removals) {
      out.send(ended(FolderNews::Kind::Failed, removals.error()));
      co_return false;
    }
    const auto end = uids.begin() + std::ptrdiff_t(std::min(uids.size(), at + opt.page_size));
    auto fetch =
        client.headers_by_uid(folder, {uids.begin() + std::ptrdiff_t(at), end}, uid_validity);
    auto got = co_await std::move(fetch);
    if (!got) {
      out.send(ended(FolderNews::Kind::Failed, std::move(got).error()));
      co_return false;
    }
    if (opt.on_page_read) opt.on_page_read();
    if (got->empty()) continue;  // gone since the listing
    FolderNews n;
    n.remote = folder;
    n.uid_validity = uid_validity;
    n.removals = *removals;
    n.records.reserve(got->size());
    for (auto& h : *got) {
      read.push_back(h.uid);
      n.records.push_back(header_record(std::move(h)));
    }
    out.send(std::move(n));
  }
  co_return true;
}

// Pages by UID, newest first, from a listing of the folder: mail that goes meanwhile only
// leaves a page shorter, and none is skipped the way message numbers shift under an expunge.
// At the end the folder is listed again; what it holds and was not read (come since, or not
// answered) is fetched, a few rounds at most, and what is still unread is named.
rt::Task<void> send_pages(imap::Client& client, const ReadTarget& to, std::string folder,
                          const DeepSyncOptions& opt, News::Sender& out,
                          const std::atomic<bool>& stop) {
  if (opt.page_size == 0) {
    out.send(ended(FolderNews::Kind::Failed, AppError::imap("page size must be positive")));
    co_return;
  }
  auto first_list = listing_now(client, folder);
  auto first = co_await std::move(first_list);
  if (!first) {
    out.send(ended(FolderNews::Kind::Failed, std::move(first).error()));
    co_return;
  }
  const std::uint32_t uid_validity = first->uid_validity;
  const std::uint64_t most = std::uint64_t(opt.page_size) * opt.max_pages;
  const auto window = newest_uids(*first, most);
  // Past the page limit only the newest are wanted; below it, everything.
  const std::uint32_t low = first->count() > most && !window.empty() ? window.back() : 0;
  std::vector<std::uint32_t> read;
  read.reserve(window.size());
  if (window.empty()) {
    // An empty folder still records its UIDVALIDITY.
    FolderNews n;
    n.remote = folder;
    n.uid_validity = uid_validity;
    out.send(std::move(n));
  }
  {
    auto pages = send_uids(client, to, folder, uid_validity, window, opt, out, stop, read);
    if (!co_await std::move(pages)) co_return;
  }
  FolderNews done = ended(FolderNews::Kind::Read);
  for (int round = 0;; ++round) {
    std::sort(read.begin(), read.end());
    if (stop) co_return;
    const auto removals = removals_now(to.db, to.account_id, to.key);
    if (!removals) {
      out.send(ended(FolderNews::Kind::Failed, removals.error()));
      co_return;
    }
    done.removals = *removals;
    auto again_list = listing_now(client, folder);
    auto again = co_await std::move(again_list);
    if (!again) {
      // Nothing confirms what went: what the first listing held and was not read is unread.
      debug_log("deep_sync " + folder +
                ": no rows removed, the listing failed: " + app_error_display(again.error()));
      done.listing.reset();
      done.unread = not_read(*first, low, read);
      break;
    }
    if (uid_validity && again->uid_validity && again->uid_validity != uid_validity) {
      out.send(ended(FolderNews::Kind::Failed, imap::folder_changed_error()));
      co_return;
    }
    done.unread = not_read(*again, low, read);
    done.listing = std::move(*again);
    if (done.unread.empty() || round == kCatchUpRounds) break;
    auto pages = send_uids(client, to, folder, uid_validity, done.unread, opt, out, stop, read);
    if (!co_await std::move(pages)) co_return;
  }
  out.send(std::move(done));
}

// A folder an account's connections are to read, and where its news go (the channel closes
// once its read ends).
struct Wanted {
  bool sent = false;
  News::Sender out;
  Stop stop;
};

// What an account's connections share: the folders none has taken yet. A connection takes
// the next when it is free, so the folders are read at once on a server that allows two
// connections, and one after the other on one that allows one (the other is refused).
struct Queue {
  std::mutex m;
  std::deque<Wanted> left;
  int connections = 0;  // not ended yet
};

// A connection that ends: the last one of the account says why for every folder none took.
void leave(Queue& q, const AppError& why) {
  std::deque<Wanted> orphans;
  {
    std::lock_guard g(q.m);
    if (--q.connections == 0) orphans.swap(q.left);
  }
  for (auto& w : orphans) w.out.send(ended(FolderNews::Kind::Failed, why));
}

// Reads one folder on the connection: the inbox, or the Sent folder as the server marks it.
rt::Task<void> read_folder(imap::Client& client, Db& db, std::int64_t account_id, bool sent,
                           const DeepSyncOptions& opt, News::Sender& out,
                           const std::atomic<bool>& stop) {
  if (stop) co_return;
  std::optional<std::string> folder = "INBOX";
  if (sent) {
    auto list = client.list_folders();
    auto folders = co_await std::move(list);
    if (!folders) {
      out.send(ended(FolderNews::Kind::Failed, std::move(folders).error()));
      co_return;
    }
    folder = sent_folder_in(*folders);
    // None when the account has no Sent folder: nothing to read, and nothing wrong.
    if (!folder) {
      out.send(ended(FolderNews::Kind::NoFolder));
      co_return;
    }
  }
  const ReadTarget to{db, account_id, sent ? "SENT" : "INBOX"};
  auto pages = send_pages(client, to, *folder, opt, out, stop);
  co_await std::move(pages);
}

// One connection of an account: reads the folders left, one after the other, until none is.
rt::Task<void> read_folders(std::shared_ptr<Db> db, AccountRecord account,
                            std::shared_ptr<CredentialStore> creds, DeepSyncOptions opt,
                            std::shared_ptr<Queue> q) {
  auto build = build_imap_backend(account, std::move(creds), opt.limits);
  auto client = co_await std::move(build);
  if (!client) {
    leave(*q, client.error());
    co_return;
  }
  for (;;) {
    std::optional<Wanted> w;
    {
      std::lock_guard g(q->m);
      if (!q->left.empty()) {
        w.emplace(std::move(q->left.front()));
        q->left.pop_front();
      }
    }
    if (!w) break;
    auto read = read_folder(**client, *db, account.id, w->sent, opt, w->out, *w->stop);
    co_await std::move(read);
    // A connection the server dropped leaves the rest to the others.
    if ((*client)->broken()) break;
  }
  leave(*q, AppError::imap("connection to the server lost"));
  auto logout = (*client)->logout();
  co_await std::move(logout);
}

// How one folder went: rows written, no such folder, or the server's failure (its rows as
// they were).
struct FolderOutcome {
  std::uint64_t written = 0;
  bool no_folder = false;
  std::optional<AppError> server_failure;
  std::vector<std::uint32_t> unread;  // held by the server, not read
};

struct Reading {
  News news;
  Stop stop = std::make_shared<std::atomic<bool>>(false);
};

// Starts reading the account's inbox and Sent folder on two connections; the pages of each
// wait in its reading's channel until taken.
std::array<std::unique_ptr<Reading>, 2> start_reading(const std::shared_ptr<Db>& db,
                                                      const AccountRecord& account,
                                                      std::shared_ptr<CredentialStore> creds,
                                                      const DeepSyncOptions& opt) {
  std::array<std::unique_ptr<Reading>, 2> readings;
  auto q = std::make_shared<Queue>();
  for (const bool sent : {false, true}) {
    auto& r = readings[sent];
    r = std::make_unique<Reading>();
    q->left.push_back({sent, r->news.sender(), r->stop});
  }
  q->connections = 2;
  for (int k = 0; k < 2; ++k) {
    auto reader = read_folders(db, account, creds, opt, q);
    rt::spawn(std::move(reader));
  }
  return readings;
}

// Stops a reading that is no longer wanted and waits for its end.
rt::Task<void> drop_reading(Reading& r) {
  *r.stop = true;
  FolderNews n;
  for (;;) {
    auto next = r.news.receive(n);
    if (!co_await std::move(next)) break;
  }
}

// Removes the rows of the messages a whole listing no longer holds, in one transaction.
// Rows left out stay unlisted: the next synchronisation lists the folder again.
Result<void> prune_folder(Db& db, std::int64_t account_id, const std::string& key,
                          const imap::UidListing& listing, bool left_out) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  QD_TRY(prune_unlisted(c, account_id, key, listing));
  if (left_out) QD_TRY(forget_listing(c, account_id, key));
  return tx.commit();
}

// Rows of one store transaction at most: pages that wait when the writing side takes one are
// written with it, so a writer that fell behind the reading catches up with fewer commits,
// while no hold of the store lock grows with the folder.
constexpr std::size_t kRowsPerWrite = 1000;

// Reads one folder while writing the pages already read: a transaction per page, or per few
// pages that waited, the UIDVALIDITY check in the first. A page that cannot be read takes the
// folder's written pages back. A failing statement rolls back its pages and ends the run; the
// pages before them stay.
rt::Task<Result<FolderOutcome>> mirror_folder(Db& db, const AccountRecord& account, bool sent,
                                              const DeepSyncOptions& opt, Reading& reading) {
  News& news = reading.news;
  const Stop& stop = reading.stop;
  std::optional<PageWriter> writer;
  std::optional<AppError> store_failure;
  FolderOutcome out;
  bool read = false;
  std::optional<imap::UidListing> listing;
  std::int64_t listing_removals = 0;
  FolderNews n;
  std::optional<FolderNews> taken;  // met while pages were joined: handled next
  for (;;) {
    if (taken) {
      n = std::move(*taken);
      taken.reset();
    } else {
      auto next = news.receive(n);
      if (!co_await std::move(next)) break;
    }
    if (store_failure) continue;  // the reader stops at its next page
    switch (n.kind) {
      case FolderNews::Kind::Page: {
        if (!writer)
          writer.emplace(db, account.id, sent ? "SENT" : "INBOX", n.remote, opt.on_lock_hold);
        std::vector<HeaderRecord> records = std::move(n.records);
        // Pages joined count as read when the first of them was.
        const std::int64_t removals = n.removals;
        for (FolderNews more; records.size() < kRowsPerWrite && news.try_receive(more);) {
          if (more.kind != FolderNews::Kind::Page || more.uid_validity != n.uid_validity) {
            taken = std::move(more);
            break;
          }
          records.insert(records.end(), std::make_move_iterator(more.records.begin()),
                         std::make_move_iterator(more.records.end()));
        }
        if (auto w = writer->page(n.uid_validity, std::move(records), removals); !w) {
          store_failure = std::move(w).error();
          *stop = true;
        }
        break;
      }
      case FolderNews::Kind::Read:
        read = true;
        listing = std::move(n.listing);
        listing_removals = n.removals;
        out.unread = std::move(n.unread);
        break;
      case FolderNews::Kind::NoFolder:
        out.no_folder = true;
        break;
      case FolderNews::Kind::Failed:
        out.server_failure = std::move(n.error);
        break;
    }
  }
  if (store_failure) co_return std::move(*store_failure);
  if (out.no_folder) co_return out;
  if (!read && !out.server_failure)
    out.server_failure = AppError::imap("connection to the server lost");
  if (out.server_failure) {
    if (writer) {
      if (auto undone = writer->undo(); !undone) co_return std::move(undone).error();
    }
    co_return out;
  }
  bool left_out = false;
  if (writer) {
    auto written = writer->finish();
    if (!written) co_return std::move(written).error();
    // Rows left out that the closing listing, asked after they were read, still holds are
    // the folder's when no row went since it was asked: they are written after all.
    auto again = writer->take_left_out();
    if (listing) {
      std::erase_if(again, [&](const HeaderRecord& r) {
        return r.uid <= 0 || !listing->contains(std::uint32_t(r.uid));
      });
    }
    if (listing && !again.empty()) {
      if (auto w = writer->page(listing->uid_validity, std::move(again), listing_removals); !w)
        co_return std::move(w).error();
      written = writer->finish();
      if (!written) co_return std::move(written).error();
    }
    left_out = !writer->take_left_out().empty();
    out.written = *written;
  }
  if (listing) {
    auto pruned = prune_folder(db, account.id, sent ? "SENT" : "INBOX", *listing, left_out);
    if (!pruned) co_return std::move(pruned).error();
  }
  co_return out;
}

// "Inbox of Work (UIDs 9, 5)": a few UIDs, then how many more.
std::string unread_in(const char* folder, const std::string& account,
                      const std::vector<std::uint32_t>& uids) {
  constexpr std::size_t kNamed = 10;
  std::string out =
      std::string(folder) + " of " + account + " (UID" + (uids.size() > 1 ? "s " : " ");
  for (std::size_t k = 0; k < uids.size() && k < kNamed; ++k)
    out += (k ? ", " : "") + std::to_string(uids[k]);
  if (uids.size() > kNamed) out += " and " + std::to_string(uids.size() - kNamed) + " more";
  return out + ")";
}

OJson step_event(const AccountRef& a, std::size_t index, std::size_t total, const char* folder) {
  return rec::write_record(DeepSyncStep{a.name, index, total, folder});
}

// A folder that could not be read, and why in the user's words.
struct Unreadable {
  const char* folder;
  std::string why;
};

// "Inbox and Sent of Work could not be read: <why>", one part per reason.
void name_unreadable(std::vector<std::string>& parts, const std::string& account,
                     const std::vector<Unreadable>& folders) {
  for (std::size_t k = 0; k < folders.size(); ++k) {
    std::string names = folders[k].folder;
    if (k + 1 < folders.size() && folders[k + 1].why == folders[k].why)
      names += std::string(" and ") + folders[++k].folder;
    parts.push_back(names + " of " + account + " could not be read: " + folders[k].why);
  }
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
  // What could not be read: whole folders, then messages a folder holds that were not read.
  std::vector<std::string> unreadable;
  std::vector<std::string> unread;
  std::uint64_t unread_total = 0;
  const std::size_t total = accounts->size();
  for (std::size_t i = 0; i < total; ++i) {
    const auto& ref = (*accounts)[i];
    auto account = load_account_locked(**db, ref.id);
    if (!account) co_return std::move(account).error();
    const std::string who = ref.name.empty() ? account->email : ref.name;
    // Both folders are read at once where the server allows two connections; the Sent
    // folder's pages wait until the inbox is written.
    auto readings = start_reading(*db, *account, ctx.credentials, opt);
    std::vector<Unreadable> failed;
    for (const bool sent : {false, true}) {
      const char* label = sent ? "Sent" : "Inbox";
      emit_quietly(ctx, kDeepSyncProgressEvent, step_event(ref, i + 1, total, label));
      auto mirror = mirror_folder(**db, *account, sent, opt, *readings[sent]);
      auto got = co_await std::move(mirror);
      if (!got) {
        if (!sent) {
          auto dropped = drop_reading(*readings[1]);
          co_await std::move(dropped);
        }
        co_return std::move(got).error();
      }
      if (got->server_failure) {
        debug_log("deep_sync[" + std::to_string(ref.id) + "] " + label +
                  " not read: " + app_error_display(*got->server_failure));
        const AppError said = for_user(*got->server_failure, *account, sent ? "SENT" : "INBOX");
        failed.push_back({label, app_error_display(said)});
        continue;
      }
      if (got->no_folder) {
        debug_log("deep_sync[" + std::to_string(ref.id) + "] Sent skipped: no Sent folder");
        continue;
      }
      written += got->written;
      if (!got->unread.empty()) {
        unread_total += got->unread.size();
        unread.push_back(unread_in(label, who, got->unread));
      }
    }
    name_unreadable(unreadable, who, failed);
  }
  emit_quietly(ctx, kDeepSyncProgressEvent, rec::write_record(DeepSyncDone{}));
  emit_quietly(ctx, kInboxUpdatedEvent,
               rec::write_record(InboxUpdate{.changed = true, .accounts = {}, .folders = {}}));
  // Never an answer of complete while a folder, or mail the server holds, was not stored.
  if (unreadable.empty() && unread.empty()) co_return written;
  std::string text = std::to_string(written) + " messages mirrored, but ";
  for (std::size_t k = 0; k < unreadable.size(); ++k) text += (k ? "; " : "") + unreadable[k];
  if (!unread.empty()) {
    text += std::string(unreadable.empty() ? "" : "; ") + std::to_string(unread_total) +
            " that the server holds could not be read: ";
    for (std::size_t k = 0; k < unread.size(); ++k) text += (k ? "; " : "") + unread[k];
  }
  co_return AppError::other(std::move(text));
}

}  // namespace qd
