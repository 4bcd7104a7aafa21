/*
 * Writes pages of message headers into one folder's rows, one locked transaction per page, so that
 * the run can later be kept with finish() or reversed with undo(). The first page decides the
 * mode: if its UIDVALIDITY matches the stored one, or none is stored, pages go straight to the
 * store and every touched row is remembered. If it differs, pages wait in memory and the old rows
 * stay until finish() writes the new ones untracked. page() calls come first, then one of the two
 * endings.
 */
#include "mail/sync/page_writer.hpp"

#include <algorithm>

#include "mail/account/folder_validity.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/removed_meanwhile.hpp"

namespace qd {

namespace {

// touched_ maps a row id either to its index in refreshed_ or to this marker. The largest size_t
// cannot collide with a real index.
constexpr std::size_t kAdded = std::size_t(-1);  // a row the pages added, in touched_

struct StoredRow {
  std::int64_t id = 0;
  std::int64_t uid = 0;
  bool seen = false, flagged = false, answered = false;
};

}  // namespace

PageWriter::PageWriter(Db& db, std::int64_t account_id, std::string key, std::string remote,
                       OnHold on_hold)
    : db_(db),
      account_id_(account_id),
      key_(std::move(key)),
      remote_(std::move(remote)),
      on_hold_(std::move(on_hold)) {}

// Reports time spent with the lock held: callers take `started` after db_.lock() returns, so
// waiting for the lock is not counted. Writes that return early, by error or by keeping the page
// back, report nothing.
void PageWriter::held_for(std::chrono::steady_clock::time_point started) const {
  if (on_hold_) on_hold_(std::chrono::steady_clock::now() - started);
}

// A zero from the server, or a folder with no stored value, counts as unchanged, so such a run is
// written at once instead of being kept back.
Result<bool> PageWriter::validity_changed(sql::Connection& c, std::uint32_t uid_validity) {
  if (uid_validity == 0) return false;
  QD_TRY_ASSIGN(const auto stored, stored_uid_validity(c, account_id_, key_));
  return stored && *stored != uid_validity;
}

Result<void> PageWriter::page(std::uint32_t uid_validity, std::vector<HeaderRecord> records,
                              std::int64_t removals) {
  // Until a write has committed, each call replaces the value; pages kept back are therefore all
  // written by finish() under the UIDVALIDITY of the last one. Once started, later values are
  // ignored.
  if (!started_) uid_validity_ = uid_validity;
  if (keep_back_) {
    kept_.push_back({std::move(records), removals});
    return ok_void();
  }
  if (started_) return write(uid_validity_, std::move(records), removals, true);
  // The first write may find another UIDVALIDITY and write nothing: the page is kept whole.
  std::vector<HeaderRecord> copy = records;
  QD_TRY(write(uid_validity_, std::move(copy), removals, true));
  if (keep_back_) kept_.push_back({std::move(records), removals});
  return ok_void();
}

// When rows of the folder were removed after the page was read, a record without a row may be a
// message just deleted, and writing it would bring it back. A new message looks the same here, so
// both are set aside in left_out_ and only records that still have a row pass.
Result<std::vector<HeaderRecord>> PageWriter::leave_out_removed(sql::Connection& c,
                                                                std::vector<HeaderRecord> records,
                                                                std::int64_t removals) {
  if (records.empty()) return records;
  QD_TRY_ASSIGN(const bool removed, removed_since(c, account_id_, key_, removals + purged_));
  if (!removed) return records;
  std::vector<HeaderRecord> kept;
  kept.reserve(records.size());
  for (auto& r : records) {
    QD_TRY_ASSIGN(const auto held,
                  c.query_scalar<std::int64_t>(
                      "SELECT COUNT(*) FROM messages WHERE account_id=?1 AND folder=?2 AND uid=?3",
                      {account_id_, key_, r.uid}));
    (held ? kept : left_out_).push_back(std::move(r));
  }
  return kept;
}

Result<void> PageWriter::write(std::uint32_t uid_validity, std::vector<HeaderRecord> records,
                               std::int64_t removals, bool track) {
  auto guard = db_.lock();
  if (!guard) return std::move(guard).error();
  const auto started = std::chrono::steady_clock::now();
  auto& c = guard->conn();
  {
    QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
    if (!started_) {
      if (track) {
        QD_TRY_ASSIGN(const bool changed, validity_changed(c, uid_validity));
        if (changed) {
          keep_back_ = true;  // nothing written: the transaction rolls back unused
          return ok_void();
        }
        // Taken before check_uid_validity can touch the folder row, since undo() puts these values
        // back. No row is a valid answer: folder_before_ stays empty and undo() deletes the row
        // instead. Any other query error ends the write.
        auto before = c.query_row(
            "SELECT remote_name, uid_validity FROM folders WHERE account_id=?1 AND name=?2",
            {account_id_, key_}, [](const sql::Row& r) -> Result<FolderRow> {
              QD_TRY_ASSIGN(auto name, r.get<std::string>(0));
              QD_TRY_ASSIGN(auto validity, r.get<std::optional<std::int64_t>>(1));
              return FolderRow{std::move(name), validity};
            });
        if (before) {
          folder_before_ = std::move(*before);
        } else if (before.error().text != sql::kNoRows) {
          return std::move(before).error();
        }
      }
      // Removals made by check_uid_validity itself must not look like someone else's. If the count
      // goes from 7 to 12 here, purged_ is 5, and a page read at 7 is checked against 12, so its
      // records are not set aside.
      QD_TRY_ASSIGN(const auto before, removals_now(c, account_id_, key_));
      QD_TRY(check_uid_validity(c, account_id_, key_, remote_, uid_validity));
      QD_TRY_ASSIGN(const auto after, removals_now(c, account_id_, key_));
      purged_ = after - before;
      started_ = true;
    }
    QD_TRY_ASSIGN(records, leave_out_removed(c, std::move(records), removals));
    if (track) {
      QD_TRY(write_tracked(c, records));
    } else {
      for (const auto& r : records)
        QD_TRY(upsert_header(c, account_id_, key_, r, FlagRefresh::AllThree));
    }
    // A page read before another synchronisation's listing may hold a message that listing
    // no longer found; the folder is listed again (by this run's own listing at its end, or
    // the next synchronisation's).
    if (!records.empty()) QD_TRY(forget_listing(c, account_id_, key_));
    QD_TRY(tx.commit());
  }
  // Counted after the commit and after leave_out_removed, so records set aside or rolled back are
  // not in the total.
  count_ += records.size();
  held_for(started);
  return ok_void();
}

// Upserts the page while noting what undo() needs: ids of inserted rows, and for existing rows the
// marks before and after. The old marks are read in one query over the page's UID range, before
// the first upsert overwrites them.
Result<void> PageWriter::write_tracked(sql::Connection& c,
                                       const std::vector<HeaderRecord>& records) {
  // minmax_element on an empty page would return end iterators, which are dereferenced below.
  if (records.empty()) return ok_void();
  const auto [lo, hi] = std::minmax_element(
      records.begin(), records.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
  QD_TRY_ASSIGN(auto rows,
                c.query_map("SELECT id, uid, seen, flagged, answered FROM messages WHERE "
                            "account_id=?1 AND folder=?2 AND uid BETWEEN ?3 AND ?4",
                            {account_id_, key_, lo->uid, hi->uid},
                            [](const sql::Row& r) -> Result<StoredRow> {
                              StoredRow s;
                              QD_TRY_ASSIGN(s.id, r.get<std::int64_t>(0));
                              QD_TRY_ASSIGN(s.uid, r.get<std::int64_t>(1));
                              QD_TRY_ASSIGN(s.seen, r.get<bool>(2));
                              QD_TRY_ASSIGN(s.flagged, r.get<bool>(3));
                              QD_TRY_ASSIGN(s.answered, r.get<bool>(4));
                              return s;
                            }));
  std::unordered_map<std::int64_t, StoredRow> stored;  // by uid
  stored.reserve(rows.size());
  for (const auto& s : rows) stored.emplace(s.uid, s);
  for (const auto& r : records) {
    QD_TRY(upsert_header(c, account_id_, key_, r, FlagRefresh::AllThree));
    const Marks written{r.seen, r.flagged, r.answered};
    auto it = stored.find(r.uid);
    if (it == stored.end()) {
      // Valid because the UID had no row in the range read above, so the upsert just inserted one.
      // Adding it to `stored` makes a repeat of the UID in the same page take the existing-row
      // path.
      const std::int64_t id = c.last_insert_id();
      added_.emplace_back(id, r.uid);
      touched_.emplace(id, kAdded);
      stored.emplace(r.uid, StoredRow{id, r.uid, r.seen, r.flagged, r.answered});
      continue;
    }
    StoredRow& s = it->second;
    // A row met again (the folder moved between pages) keeps the marks it had first.
    const auto [at, first] = touched_.try_emplace(s.id, refreshed_.size());
    if (first) {
      // Its index is the size passed to try_emplace above. For a row unread at first, marked seen
      // by page 1 and seen plus flagged by page 2, the entry ends with before = unread and written
      // = seen and flagged.
      refreshed_.push_back({s.id, Marks{s.seen, s.flagged, s.answered}, written});
    } else if (at->second != kAdded) {
      refreshed_[at->second].written = written;
    }
    s.seen = r.seen;
    s.flagged = r.flagged;
    s.answered = r.answered;
  }
  return ok_void();
}

// Kept pages go in without tracking, which skips the validity comparison that held them back; the
// first of them runs check_uid_validity. When nothing was kept, this just returns the count.
Result<std::uint64_t> PageWriter::finish() {
  for (auto& k : kept_) QD_TRY(write(uid_validity_, std::move(k.records), k.removals, false));
  kept_.clear();
  return count_;
}

Result<void> PageWriter::undo() {
  // In keep-back mode no page reached the store before finish(), and what finish() writes is not
  // tracked, so there is nothing to reverse.
  if (!started_ || keep_back_) return ok_void();
  auto guard = db_.lock();
  if (!guard) return std::move(guard).error();
  const auto started = std::chrono::steady_clock::now();
  auto& c = guard->conn();
  {
    QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
    for (const auto& r : refreshed_) {
      // Restores a row only while it still carries exactly the marks this run last wrote. If the
      // user has starred it since, flagged no longer matches and the whole row is left as it is.
      QD_TRY(c.execute(
          "UPDATE messages SET seen=?2, flagged=?3, answered=?4 WHERE id=?1 AND seen=?5 AND "
          "flagged=?6 AND answered=?7",
          {r.id, r.before.seen, r.before.flagged, r.before.answered, r.written.seen,
           r.written.flagged, r.written.answered}));
    }
    for (const auto& [id, uid] : added_) {
      QD_TRY(
          c.execute("DELETE FROM messages WHERE id=?1 AND account_id=?2 AND folder=?3 AND uid=?4",
                    {id, account_id_, key_, uid}));
    }
    if (folder_before_) {
      QD_TRY(c.execute(
          "UPDATE folders SET remote_name=?3, uid_validity=?4 WHERE account_id=?1 AND name=?2",
          {account_id_, key_, folder_before_->remote_name, folder_before_->uid_validity}));
    } else {
      QD_TRY(c.execute("DELETE FROM folders WHERE account_id=?1 AND name=?2", {account_id_, key_}));
    }
    QD_TRY(tx.commit());
  }
  held_for(started);
  // Forgetting the run makes a second undo() return at once; after a failed transaction these
  // lists survive, so undo() can be tried again.
  added_.clear();
  refreshed_.clear();
  touched_.clear();
  started_ = false;
  return ok_void();
}

}  // namespace qd
