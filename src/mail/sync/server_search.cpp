#include "mail/sync/server_search.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "lib/channel.hpp"
#include "lib/search_terms.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "lib/unicode_text.hpp"
#include "mail/account/folder_roles.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/sync/envelope_record.hpp"
#include "mail/sync/folder_page.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/sync_events.hpp"
#include "mail/sync/vanished_folders.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// What an account task tells the collector: its whole folder listing first, then in this order
// per folder: opened (when the SELECT worked), hits (when any were kept), progress. A folder's
// rows are written under the store's key for it (`key`), as its synchronisation writes them.
struct FoldersListed {
  std::int64_t account_id = 0;
  std::vector<imap::Folder> listing;
  std::optional<UnlistedCheck> check;
};
struct FolderOpened {
  std::int64_t account_id = 0;
  std::string key, remote;
  std::uint32_t uid_validity = 0;
};
struct FolderHits {
  std::int64_t account_id = 0;
  std::string key;
  std::vector<HeaderRecord> hits;
};
struct FolderDone {
  std::string account;
  std::string folder, key;
  std::size_t index = 0, folder_total = 0, found = 0;
};
using SearchMessage = std::variant<FoldersListed, FolderOpened, FolderHits, FolderDone>;

}  // namespace
}  // namespace qd

namespace qd {
namespace {

using Sender = Channel<SearchMessage>::Sender;

// A row already holding a hit's message.
struct Held {
  std::string message_id;
  std::int64_t id = 0;
};

// A folder to search: its name on the server and the store's key for it.
struct SearchedFolder {
  std::string remote, key;
};

// The folders of the listing to search, each with the store's key for it. Built outside the
// coroutine for the same reason as the messages below.
std::vector<SearchedFolder> searched_folders(const std::vector<imap::Folder>& listing) {
  std::vector<SearchedFolder> out;
  for (auto& name : folders_to_search(listing)) {
    SearchedFolder f;
    f.key = store_folder_key(listing, name);
    f.remote = std::move(name);
    out.push_back(std::move(f));
  }
  return out;
}

// The messages are built outside the coroutines: g++ 12 destroys a braced temporary that
// owns memory twice when it is made inside one.
void send_listing(Sender& out, std::int64_t account_id, const std::vector<imap::Folder>& listing,
                  const std::optional<UnlistedCheck>& check) {
  FoldersListed m;
  m.account_id = account_id;
  m.listing = listing;
  m.check = check;
  out.send(std::move(m));
}

void send_opened(Sender& out, std::int64_t account_id, const SearchedFolder& folder,
                 std::uint32_t uid_validity) {
  FolderOpened m;
  m.account_id = account_id;
  m.key = folder.key;
  m.remote = folder.remote;
  m.uid_validity = uid_validity;
  out.send(std::move(m));
}

void send_hits(Sender& out, std::int64_t account_id, const SearchedFolder& folder,
               std::vector<HeaderRecord> hits) {
  FolderHits m;
  m.account_id = account_id;
  m.key = folder.key;
  m.hits = std::move(hits);
  out.send(std::move(m));
}

void send_done(Sender& out, const std::string& account, const SearchedFolder& folder,
               std::size_t index, std::size_t folder_total, std::size_t found) {
  FolderDone m;
  m.account = account;
  m.folder = folder.remote;
  m.key = folder.key;
  m.index = index;
  m.folder_total = folder_total;
  m.found = found;
  out.send(std::move(m));
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

bool excluded(const imap::Folder& f) {
  const std::string l = unicode_lower(f.name);
  const bool trash = f.kind == imap::FolderKind::Trash || contains(l, "trash") ||
                     contains(l, "papierkorb") || contains(l, "deleted") ||
                     contains(l, "corbeille") || is_bin_folder(f.name, f.delimiter);
  const bool spam = contains(l, "spam") || contains(l, "junk");
  const bool drafts = f.kind == imap::FolderKind::Drafts || contains(l, "draft") ||
                      contains(l, "entwür") || contains(l, "brouillon");
  return trash || spam || drafts;
}

struct FolderOutcome {
  std::vector<HeaderRecord> hits;
  bool expired = false;  // a request ran out of time: the session is no longer usable
};

// One request under its own time limit; `expired` tells whether the limit cut it off.
template <class T>
rt::Task<Result<T>> limited(imap::Client& client, std::chrono::milliseconds limit,
                            rt::Task<Result<T>> request, bool& expired) {
  imap::Client::Deadline deadline(client, limit);
  auto r = co_await std::move(request);
  expired = deadline.expired();
  co_return r;
}

// Newest first; a message whose Message-ID this account's search has met already is left
// out (one without any is always kept).
void keep_hits(std::vector<imap::FetchedMessage>& got, std::unordered_set<std::string>& seen_ids,
               std::vector<HeaderRecord>& hits) {
  std::sort(
      got.begin(), got.end(),
      [](const imap::FetchedMessage& a, const imap::FetchedMessage& b) { return a.uid > b.uid; });
  for (const auto& m : got) {
    HeaderRecord r = envelope_to_record(m);
    if (!r.message_id.empty() && !seen_ids.insert(r.message_id).second) continue;
    hits.push_back(std::move(r));
  }
}

// Select, search and fetch one folder on the locked session. The newest hits are fetched in
// sets; a failing set ends the folder with what was kept.
rt::Task<void> search_folder(imap::Client& client, std::int64_t account_id,
                             const SearchedFolder& searched, const std::vector<std::string>& terms,
                             const ServerSearchOptions& opt,
                             std::unordered_set<std::string>& seen_ids, Sender& out,
                             FolderOutcome& f) {
  const std::string& folder = searched.remote;
  auto select_request = client.select(folder);
  auto select = limited(client, opt.request, std::move(select_request), f.expired);
  auto sel = co_await std::move(select);
  if (f.expired || !sel) co_return;
  send_opened(out, account_id, searched, sel->uid_validity);

  imap::SearchQuery q;
  q.text = terms;
  auto search_request = client.uid_search(folder, std::move(q));
  auto search = limited(client, opt.request, std::move(search_request), f.expired);
  auto uids = co_await std::move(search);
  if (f.expired || !uids) co_return;
  std::sort(uids->begin(), uids->end(), std::greater<>());
  uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
  if (uids->size() > opt.hits_per_folder) uids->resize(opt.hits_per_folder);

  const std::size_t step = std::max<std::size_t>(opt.fetch_set, 1);
  for (std::size_t at = 0; at < uids->size(); at += step) {
    std::vector<std::uint32_t> set(uids->begin() + at,
                                   uids->begin() + std::min(at + step, uids->size()));
    auto fetch_request = client.uid_fetch(folder, std::move(set));
    auto fetch = limited(client, opt.request, std::move(fetch_request), f.expired);
    auto got = co_await std::move(fetch);
    if (f.expired || !got) break;
    keep_hits(*got, seen_ids, f.hits);
  }
}

// The same on the session once its lock is free; the lock is held for this folder only, so
// the account's short operations get in between folders.
rt::Task<void> search_folder_locked(ImapSession& session, std::int64_t account_id,
                                    const SearchedFolder& folder,
                                    const std::vector<std::string>& terms,
                                    const ServerSearchOptions& opt,
                                    std::unordered_set<std::string>& seen_ids, Sender& out,
                                    FolderOutcome& f) {
  auto acquire = session.lock->acquire();
  co_await std::move(acquire);
  AsyncLockHold hold(session.lock);
  auto run = search_folder(*session.client, account_id, folder, terms, opt, seen_ids, out, f);
  co_await std::move(run);
}

// The listing, and on the same hold what the server says of the stored folders it leaves out.
rt::Task<Result<std::vector<imap::Folder>>> list_locked(
    ImapSession& session, std::shared_ptr<Db> db, std::int64_t account_id,
    std::chrono::milliseconds limit, bool& expired, std::optional<UnlistedCheck>& check) {
  auto acquire = session.lock->acquire();
  co_await std::move(acquire);
  AsyncLockHold hold(session.lock);
  auto request = session.client->list_folders();
  auto list = limited(*session.client, limit, std::move(request), expired);
  Result<std::vector<imap::Folder>> listed = co_await std::move(list);
  if (expired || !listed) co_return listed;
  auto ask = check_unlisted_folders(*session.client, std::move(db), account_id, *listed);
  check = co_await std::move(ask);
  expired = session.client->broken();
  co_return listed;
}

// One account's search: it only sends; the collector writes and reports. Its failures end
// it quietly, as the other accounts go on.
rt::Task<void> search_account(AccountRecord account, std::shared_ptr<Db> db,
                              std::shared_ptr<CredentialStore> creds,
                              std::vector<std::string> terms, ServerSearchOptions opt, Sender out) {
  // A NUL cannot travel in any IMAP string form: "unsupported search text".
  for (const auto& t : terms)
    if (t.find('\0') != std::string::npos) co_return;
  auto open = imap_session(account, std::move(creds), opt.limits);
  auto got = co_await std::move(open);
  if (!got) co_return;
  const std::shared_ptr<ImapSession> session = std::move(*got);

  bool expired = false;
  std::optional<UnlistedCheck> check;
  auto list = list_locked(*session, std::move(db), account.id, opt.request, expired, check);
  auto listed = co_await std::move(list);
  if (expired) drop_imap_session_if(account.id, session);
  if (expired || !listed) co_return;
  // A folder renamed or deleted elsewhere leaves the store, or moves, before its rows can be
  // found.
  send_listing(out, account.id, *listed, check);

  const std::vector<SearchedFolder> chosen = searched_folders(*listed);
  std::unordered_set<std::string> seen_ids;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    FolderOutcome f;
    auto run = search_folder_locked(*session, account.id, chosen[i], terms, opt, seen_ids, out, f);
    co_await std::move(run);
    const std::size_t found = f.hits.size();
    if (found > 0) send_hits(out, account.id, chosen[i], std::move(f.hits));
    send_done(out, account.name, chosen[i], i + 1, chosen.size(), found);
    if (f.expired) {
      drop_imap_session_if(account.id, session);
      co_return;
    }
  }
}

Result<std::vector<AccountRecord>> load_accounts(Db& db) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  auto ids = c.query_column<std::int64_t>("SELECT id FROM accounts ORDER BY id", {});
  if (!ids) return std::move(ids).error();
  std::vector<AccountRecord> out;
  for (std::int64_t id : *ids) {
    auto account = load_account(c, id);
    if (account) out.push_back(std::move(*account));
  }
  return out;
}

// For each Message-ID of `hits` that some row of the account already carries, that row (the
// first stored), in one pass over the account's rows.
Result<std::unordered_map<std::string, std::int64_t>> held_rows(
    sql::Connection& c, std::int64_t account_id, const std::vector<HeaderRecord>& hits) {
  OJson ids = OJson::array();
  for (const auto& r : hits)
    if (!r.message_id.empty()) ids.push_back(r.message_id);
  std::unordered_map<std::string, std::int64_t> out;
  if (ids.empty()) return out;
  QD_TRY_ASSIGN(auto found,
                c.query_map("SELECT message_id, MIN(id) FROM messages WHERE account_id=?1 AND "
                            "message_id IN (SELECT value FROM json_each(?2)) GROUP BY message_id",
                            {account_id, ids.dump()}, [](const sql::Row& row) -> Result<Held> {
                              QD_TRY_ASSIGN(auto message_id, row.get<std::string>(0));
                              QD_TRY_ASSIGN(auto id, row.get<std::int64_t>(1));
                              return Held{std::move(message_id), id};
                            }));
  for (auto& h : found) out.emplace(std::move(h.message_id), h.id);
  return out;
}

Result<std::optional<std::int64_t>> row_of(sql::Connection& c, std::int64_t account_id,
                                           const std::string& key, std::int64_t uid) {
  QD_TRY_ASSIGN(auto ids,
                c.query_column<std::int64_t>(
                    "SELECT id FROM messages WHERE account_id=?1 AND folder=?2 AND uid=?3",
                    {account_id, key, uid}));
  if (ids.empty()) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{ids.front()};
}

// The running count of hits in the store and the rows they are, or the store error that ends
// the search. A hit refreshes the flags of its own row; one whose message the account already
// holds under another folder or UID (an "All mail" copy of an inbox message, say) is that row,
// and no second row is written for it. Every hit counted is a row the page can list.
// A hit the store no longer holds in a folder that lost rows since the search began may be
// one an action removed after the server was read: it is left out, never written back.
Result<void> write_hits(Db& db, const RemovalCounts& before, const FolderHits& m,
                        std::uint64_t& total, std::vector<std::int64_t>& rows) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  QD_TRY_ASSIGN(const auto held, held_rows(c, m.account_id, m.hits));
  QD_TRY_ASSIGN(const auto now, folder_marks(c, m.account_id, m.key));
  const auto was = before.find({m.account_id, m.key});
  const bool removed_meanwhile = now.removals != (was == before.end() ? 0 : was->second);
  // No transaction: each row stands by itself.
  bool added = false;
  for (const HeaderRecord& r : m.hits) {
    QD_TRY_ASSIGN(auto row, row_of(c, m.account_id, m.key, r.uid));
    const auto other = held.find(r.message_id);
    if (!row && other == held.end() && removed_meanwhile) continue;
    if (row || other == held.end()) {
      if (!row && !added) {
        // A hit read before a synchronisation's listing may be a message that listing no
        // longer found: the folder is listed again at its next synchronisation.
        QD_TRY(forget_listing(c, m.account_id, m.key));
        added = true;
      }
      QD_TRY(upsert_header(c, m.account_id, m.key, r, FlagRefresh::AllThree));
      QD_TRY_ASSIGN(row, row_of(c, m.account_id, m.key, r.uid));
    } else {
      row = other->second;
    }
    if (!row) return AppError::db("a stored hit was not found again");
    rows.push_back(*row);
    ++total;
  }
  return ok_void();
}

// A folder under another UIDVALIDITY loses its old rows here: that purge is no removal the
// hits could bring back, so the folder's count is taken again after it.
Result<void> note_validity(Db& db, RemovalCounts& before, const FolderOpened& m) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  QD_TRY_ASSIGN(const bool purged,
                check_uid_validity(c, m.account_id, m.key, m.remote, m.uid_validity));
  if (purged) {
    QD_TRY_ASSIGN(const auto now, folder_marks(c, m.account_id, m.key));
    before[{m.account_id, m.key}] = now.removals;
  }
  return ok_void();
}

// Writes what a message carries and reports it; a store failure ends the search.
Result<void> collect(const TaskContext& ctx, Db& db, RemovalCounts& before,
                     const SearchMessage& next, std::uint64_t& total);

OJson progress_payload(const FolderDone& m, std::uint64_t total) {
  return rec::write_record(
      SearchProgress{m.account, m.folder, m.key, m.index, m.folder_total, m.found, total});
}

Result<void> collect(const TaskContext& ctx, Db& db, RemovalCounts& before,
                     const SearchMessage& next, std::uint64_t& total) {
  if (auto* listed = std::get_if<FoldersListed>(&next)) {
    forget_unlisted_folders(ctx, listed->account_id, listed->listing, listed->check);
    return ok_void();
  }
  if (auto* opened = std::get_if<FolderOpened>(&next)) return note_validity(db, before, *opened);
  if (auto* hits = std::get_if<FolderHits>(&next)) {
    SearchHits written;
    if (auto ok = write_hits(db, before, *hits, total, written.ids); !ok) return ok;
    written.total = total;
    emit_quietly(ctx, kSearchHitsEvent, rec::write_record(written));
    return ok_void();
  }
  emit_quietly(ctx, kSearchProgressEvent, progress_payload(std::get<FolderDone>(next), total));
  return ok_void();
}

}  // namespace

std::vector<std::string> folders_to_search(const std::vector<imap::Folder>& folders) {
  for (const auto& f : folders) {
    if (contains(unicode_lower(f.name), "all mail")) return {f.name};
  }
  std::vector<std::string> out;
  for (const auto& f : folders) {
    if (!excluded(f)) out.push_back(f.name);
  }
  return out;
}

rt::Task<Result<std::uint64_t>> search_server(TaskContext ctx, std::string query,
                                              ServerSearchOptions opt) {
  const std::string trimmed = trim_unicode_white_space(query);
  if (code_point_count(trimmed) < 2) co_return std::uint64_t{0};
  // The terms the search of the store reads: every one must occur, a quoted phrase as such.
  const std::vector<std::string> terms = search_terms(trimmed);
  if (terms.empty()) co_return std::uint64_t{0};
  auto db = context_store(ctx);
  if (!db) co_return std::move(db).error();
  auto accounts = load_accounts(**db);
  if (!accounts) co_return std::move(accounts).error();

  RemovalCounts before;
  {
    auto guard = (*db)->lock();
    if (!guard) co_return std::move(guard).error();
    auto counts = removal_counts(guard->conn());
    if (!counts) co_return std::move(counts).error();
    before = std::move(*counts);
  }
  std::uint64_t total = 0;
  {
    Channel<SearchMessage> channel;
    for (auto& account : *accounts) {
      rt::spawn(
          search_account(std::move(account), *db, ctx.credentials, terms, opt, channel.sender()));
    }
    // One message object for the whole loop, handled by a plain function: g++ 12 mishandles
    // objects that own memory and live in a loop body of a coroutine.
    SearchMessage next;
    for (;;) {
      auto receive = channel.receive(next);
      const bool got = co_await std::move(receive);
      if (!got) break;
      if (auto ok = collect(ctx, **db, before, next, total); !ok) co_return std::move(ok).error();
    }
  }
  emit_quietly(ctx, kSearchProgressEvent, rec::write_record(SearchDone{true, total}));
  co_return total;
}

}  // namespace qd
