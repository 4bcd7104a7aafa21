#include "mail/sync/vanished_folders.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "lib/debug_log.hpp"
#include "lib/json.hpp"
#include "mail/account/folder_roles.hpp"
#include "mail/sync/envelope_record.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/sync_events.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// Stored messages of a vanished folder asked for again under a candidate's name: enough to
// tell the same folder from another that happens to share its UIDVALIDITY.
constexpr std::int64_t kRenameSamples = 8;

// The records the user made that follow a message to wherever it lies now.
constexpr std::string_view kUserMarks[] = {"snoozed", "followups"};

bool lists_inbox(const std::vector<imap::Folder>& listing) {
  for (const auto& f : listing)
    if (store_folder_key(listing, f.name) == "INBOX") return true;
  return false;
}

std::set<std::string> listed_keys(const std::vector<imap::Folder>& listing) {
  std::set<std::string> listed{"INBOX"};
  for (const auto& f : listing)
    if (f.selectable()) listed.insert(store_folder_key(listing, f.name));
  return listed;
}

// A stored folder the listing leaves out: its key, its name on the server and its UIDVALIDITY
// on record.
struct Unlisted {
  std::string key, remote;
  std::optional<std::int64_t> validity;
};

struct StoredView {
  std::set<std::string> stored;
  std::vector<Unlisted> unlisted;
};

Result<std::vector<std::string>> stored_keys(sql::Connection& c, std::int64_t account_id) {
  return c.query_column<std::string>(
      "SELECT DISTINCT folder FROM messages WHERE account_id=?1 UNION SELECT name FROM folders "
      "WHERE account_id=?1",
      {account_id});
}

Result<StoredView> read_stored(Db& db, std::int64_t account_id,
                               const std::vector<imap::Folder>& listing) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  StoredView out;
  if (!lists_inbox(listing)) return out;
  const auto listed = listed_keys(listing);
  QD_TRY_ASSIGN(const auto keys, stored_keys(c, account_id));
  for (const auto& key : keys) {
    out.stored.insert(key);
    if (listed.contains(key)) continue;
    Unlisted u{key, key, std::nullopt};
    auto row =
        c.query_row("SELECT remote_name, uid_validity FROM folders WHERE account_id=?1 AND name=?2",
                    {account_id, key}, [&u](const sql::Row& r) -> Result<void> {
                      QD_TRY_ASSIGN(u.remote, r.get<std::string>(0));
                      QD_TRY_ASSIGN(u.validity, r.get<std::optional<std::int64_t>>(1));
                      return ok_void();
                    });
    if (!row && row.error().text != sql::kNoRows) return std::move(row).error();
    out.unlisted.push_back(std::move(u));
  }
  return out;
}

// The selectable listed folders the store has nothing of.
std::vector<ListedFolder> fresh_candidates(const std::vector<imap::Folder>& listing,
                                           const std::set<std::string>& stored) {
  std::vector<ListedFolder> out;
  for (const auto& f : listing) {
    if (!f.selectable()) continue;
    ListedFolder candidate;
    candidate.key = store_folder_key(listing, f.name);
    candidate.remote = f.name;
    if (!stored.contains(candidate.key)) out.push_back(std::move(candidate));
  }
  return out;
}

// Up to kRenameSamples stored messages of the folder with their Message-IDs, those the user
// made something for first.
Result<std::vector<std::pair<std::int64_t, std::string>>> rename_samples(Db& db,
                                                                         std::int64_t account_id,
                                                                         const std::string& key) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  return guard->conn().query_map(
      "SELECT m.uid, m.message_id FROM messages m WHERE m.account_id=?1 AND m.folder=?2 AND "
      "m.uid>0 AND COALESCE(m.message_id,'')<>'' ORDER BY EXISTS (SELECT 1 FROM snoozed s WHERE "
      "s.account_id=m.account_id AND s.folder=m.folder AND s.uid=m.uid) OR EXISTS (SELECT 1 FROM "
      "followups f WHERE f.account_id=m.account_id AND f.folder=m.folder AND f.uid=m.uid) DESC, "
      "m.uid DESC LIMIT ?3",
      {account_id, key, kRenameSamples},
      [](const sql::Row& r) -> Result<std::pair<std::int64_t, std::string>> {
        QD_TRY_ASSIGN(auto uid, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(auto mid, r.get<std::string>(1));
        return std::make_pair(uid, std::move(mid));
      });
}

// Whether the candidate holds the stored messages under their UIDs: every one it still has
// carries the stored Message-ID, and it has one at least. A folder without such messages
// stored is taken by its UIDVALIDITY alone. None when the connection failed.
rt::Task<std::optional<bool>> holds_same_messages(imap::Client& client, Db& db,
                                                  std::int64_t account_id, const Unlisted& gone,
                                                  const ListedFolder& candidate) {
  auto samples = rename_samples(db, account_id, gone.key);
  if (!samples) co_return false;
  if (samples->empty()) co_return true;
  std::vector<std::uint32_t> uids;
  for (const auto& s : *samples) uids.push_back(static_cast<std::uint32_t>(s.first));
  auto fetch = client.uid_fetch(candidate.remote, std::move(uids), imap::FetchWhat::Headers,
                                static_cast<std::uint32_t>(*gone.validity));
  auto got = co_await std::move(fetch);
  if (!got) {
    if (client.broken()) co_return std::nullopt;
    co_return false;
  }
  std::map<std::int64_t, std::string> stored(samples->begin(), samples->end());
  bool any = false;
  for (const auto& m : *got) {
    const HeaderRecord r = envelope_to_record(m);
    const auto it = stored.find(r.uid);
    if (it == stored.end()) continue;
    if (r.message_id != it->second) co_return false;
    any = true;
  }
  co_return any;
}

// The snoozes and follow-ups kept under `key` whose message (by the Message-ID the snooze
// kept, else its row's) the account holds in a listed folder move to that message. How many.
Result<std::uint64_t> follow_by_message_id(sql::Connection& c, std::int64_t account_id,
                                           const std::string& key,
                                           const std::set<std::string>& listed) {
  std::uint64_t moved = 0;
  for (const auto table : kUserMarks) {
    const std::string mid = table == "snoozed" ? "COALESCE(NULLIF(t.message_id,''), m.message_id)"
                                               : std::string("m.message_id");
    QD_TRY_ASSIGN(
        const auto marks,
        c.query_map("SELECT t.id, " + mid + " FROM " + std::string(table) +
                        " t LEFT JOIN messages m ON m.account_id=t.account_id AND "
                        "m.folder=t.folder AND m.uid=t.uid WHERE t.account_id=?1 AND "
                        "t.folder=?2",
                    {account_id, key},
                    [](const sql::Row& r) -> Result<std::pair<std::int64_t, std::string>> {
                      QD_TRY_ASSIGN(auto id, r.get<std::int64_t>(0));
                      QD_TRY_ASSIGN(auto m, r.get<std::optional<std::string>>(1));
                      return std::make_pair(id, m.value_or(""));
                    }));
    OJson ids = OJson::array();
    for (const auto& [id, m] : marks)
      if (!m.empty()) ids.push_back(m);
    if (ids.empty()) continue;
    struct Found {
      std::string mid, folder;
      std::int64_t uid = 0;
    };
    QD_TRY_ASSIGN(
        const auto found,
        c.query_map("SELECT message_id, folder, uid FROM messages WHERE account_id=?1 "
                    "AND folder<>?2 AND uid>0 AND message_id IN (SELECT value FROM "
                    "json_each(?3)) ORDER BY id",
                    {account_id, key, ids.dump()}, [](const sql::Row& r) -> Result<Found> {
                      Found f;
                      QD_TRY_ASSIGN(f.mid, r.get<std::string>(0));
                      QD_TRY_ASSIGN(f.folder, r.get<std::string>(1));
                      QD_TRY_ASSIGN(f.uid, r.get<std::int64_t>(2));
                      return f;
                    }));
    std::map<std::string, const Found*> where;
    for (const auto& f : found)
      if (listed.contains(f.folder)) where.emplace(f.mid, &f);
    for (const auto& [id, m] : marks) {
      const auto it = where.find(m);
      if (it == where.end()) continue;
      QD_TRY_ASSIGN(const auto n, c.execute("UPDATE OR IGNORE " + std::string(table) +
                                                " SET folder=?2, uid=?3 WHERE id=?1",
                                            {id, it->second->folder, it->second->uid}));
      moved += static_cast<std::uint64_t>(n);
    }
  }
  return moved;
}

Result<std::uint64_t> drop_in(sql::Connection& c, std::int64_t account_id,
                              const std::vector<imap::Folder>& listing,
                              const UnlistedCheck& check) {
  const auto listed = listed_keys(listing);
  QD_TRY_ASSIGN(const auto stored, stored_keys(c, account_id));
  std::uint64_t changed = 0;
  for (const auto& key : stored) {
    if (listed.contains(key) || check.kept.contains(key)) continue;
    if (const auto to = check.renamed.find(key); to != check.renamed.end()) {
      QD_TRY_ASSIGN(const auto moved,
                    move_folder_rows(c, account_id, key, to->second.key, to->second.remote));
      changed += moved;
    } else {
      QD_TRY_ASSIGN(const auto followed, follow_by_message_id(c, account_id, key, listed));
      changed += followed;
    }
    QD_TRY_ASSIGN(const auto uids,
                  c.query_column<std::int64_t>(
                      "SELECT uid FROM messages WHERE account_id=?1 AND folder=?2 AND uid>0",
                      {account_id, key}));
    QD_TRY_ASSIGN(const auto n, remove_message_rows(c, account_id, key, uids));
    changed += n;
    QD_TRY(c.execute("DELETE FROM folders WHERE account_id=?1 AND name=?2", {account_id, key}));
  }
  return changed;
}

}  // namespace

rt::Task<std::optional<UnlistedCheck>> check_unlisted_folders(imap::Client& client,
                                                              std::shared_ptr<Db> db,
                                                              std::int64_t account_id,
                                                              std::vector<imap::Folder> listing) {
  UnlistedCheck out;
  if (!db) co_return out;
  auto view = read_stored(*db, account_id, listing);
  if (!view) {
    debug_log("folders[" + std::to_string(account_id) +
              "] stored folders kept: " + view.error().text);
    co_return std::nullopt;
  }
  // Each left out is asked for by its name: a listing can leave out a folder that is there.
  std::vector<Unlisted> gone;
  for (const auto& u : view->unlisted) {
    auto open = client.select(u.remote, true);
    auto opened = co_await std::move(open);
    if (opened) {
      out.kept.insert(u.key);
    } else if (client.broken()) {
      co_return std::nullopt;
    } else if (u.validity && *u.validity > 0) {
      gone.push_back(u);
    }
  }
  if (gone.empty()) co_return out;
  // Where each went, if anywhere: a listed folder the store has nothing of, numbered alike.
  const std::vector<ListedFolder> candidates = fresh_candidates(listing, view->stored);
  std::map<std::int64_t, std::vector<ListedFolder>> fresh;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    auto open = client.select(candidates[i].remote, true);
    auto opened = co_await std::move(open);
    if (!opened) {
      if (client.broken()) co_return std::nullopt;
      continue;
    }
    if (opened->uid_validity != 0) fresh[opened->uid_validity].push_back(candidates[i]);
  }
  for (const auto& u : gone) {
    const auto it = fresh.find(*u.validity);
    if (it == fresh.end() || it->second.size() != 1) continue;
    const auto alike = std::count_if(gone.begin(), gone.end(),
                                     [&u](const Unlisted& g) { return g.validity == u.validity; });
    if (alike != 1) continue;
    auto ask = holds_same_messages(client, *db, account_id, u, it->second.front());
    const auto same = co_await std::move(ask);
    if (!same) co_return std::nullopt;
    if (*same) out.renamed[u.key] = it->second.front();
  }
  co_return out;
}

Result<std::uint64_t> drop_unlisted_folders(sql::Connection& c, std::int64_t account_id,
                                            const std::vector<imap::Folder>& listing,
                                            const UnlistedCheck& check) {
  if (!lists_inbox(listing)) return std::uint64_t{0};
  if (c.in_transaction()) return drop_in(c, account_id, listing, check);
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(const auto changed, drop_in(c, account_id, listing, check));
  QD_TRY(tx.commit());
  return changed;
}

void forget_unlisted_folders(const TaskContext& ctx, std::int64_t account_id,
                             const std::vector<imap::Folder>& listing,
                             const std::optional<UnlistedCheck>& check) {
  folder_name_cache_forget_stale(account_id, listing);
  if (!ctx.db || !check) return;
  auto dropped = [&]() -> Result<std::uint64_t> {
    QD_TRY_ASSIGN(auto guard, ctx.db->lock());
    return drop_unlisted_folders(guard.conn(), account_id, listing, *check);
  }();
  if (!dropped) {
    debug_log("folders[" + std::to_string(account_id) +
              "] stored folders kept: " + dropped.error().text);
    return;
  }
  if (*dropped == 0) return;
  InboxUpdate update;
  update.changed = true;
  emit_quietly(ctx, kInboxUpdatedEvent, rec::write_record(update));
}

}  // namespace qd
