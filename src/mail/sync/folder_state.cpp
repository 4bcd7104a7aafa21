/*
 * Keeps the stored rows of a folder in step with the UIDs the server lists. The folder's row in
 * `folders` holds the UIDVALIDITY, the marks of the last whole listing, the fill floor and the
 * highest modseq; `messages` and the side tables hold rows per UID, which are removed together.
 * check_uid_validity has to come first, since it creates the `folders` row that the later updates
 * only change. A listing is then settled by pruning what it leaves out, or skipped while its marks
 * still match the selected folder. Purges, removals and moves join an open transaction or begin
 * their own.
 */
#include "mail/sync/folder_state.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

#include "mail/account/folder_validity.hpp"

namespace qd {

namespace {

// The tables that keep what the user made for one message, by (account, folder, uid).
constexpr std::string_view kSideTables[] = {"snoozed", "todo_hidden", "auto_drafts", "email_class",
                                            "followups"};

// UIDs bound per statement: SQLite refuses more than 32,766 parameters in one.
constexpr std::size_t kUidsPerRemoval = 1000;

// Deletes the given UIDs batch by batch, from `messages` and then from each side table, and counts
// only the `messages` rows. It begins no transaction itself: the caller must hold one, or a
// failure halfway would leave side rows without their message. For example, 2,500 UIDs go in three
// rounds of 1,000, 1,000 and 500.
Result<std::uint64_t> remove_in(sql::Connection& c, std::int64_t account_id, const std::string& key,
                                const std::vector<std::int64_t>& uids) {
  std::uint64_t removed = 0;
  for (std::size_t from = 0; from < uids.size(); from += kUidsPerRemoval) {
    const std::size_t to = std::min(uids.size(), from + kUidsPerRemoval);
    std::string in = "?3";
    // Account, key and the batch's first UID are ?1 to ?3. Each further placeholder takes its
    // number from the list's size before its value is added, so the second UID becomes ?4. A full
    // batch binds 1,002 parameters, and the same list serves every table.
    sql::Params params{account_id, key, uids[from]};
    for (std::size_t i = from + 1; i < to; ++i) {
      in += ",?" + std::to_string(params.size() + 1);
      params.emplace_back(uids[i]);
    }
    const std::string where = " WHERE account_id=?1 AND folder=?2 AND uid IN (" + in + ")";
    QD_TRY_ASSIGN(const std::int64_t n, c.execute("DELETE FROM messages" + where, params));
    removed += static_cast<std::uint64_t>(n);
    for (auto table : kSideTables)
      QD_TRY(c.execute("DELETE FROM " + std::string(table) + where, params));
  }
  return removed;
}

// Compares the stored UIDVALIDITY with the server's, empties the folder when they differ, and
// writes the new state. In the update a bare column is the stored value and `excluded` the
// incoming one. A new remote name alone clears only the two listing marks; a new validity also
// clears highest_modseq and fill_floor, since both refer to the old numbering. Needs an open
// transaction, so that the purge and the new validity are stored together.
Result<bool> check_in_transaction(sql::Connection& c, std::int64_t account_id,
                                  const std::string& key, const std::string& remote,
                                  std::uint32_t validity) {
  QD_TRY_ASSIGN(const auto stored, stored_uid_validity(c, account_id, key));
  // A folder without a stored validity is not purged: only two differing values show that the
  // server has numbered its messages anew.
  const bool purge = stored && *stored != validity;
  if (purge) {
    const std::string where = " WHERE account_id=?1 AND folder=?2";
    QD_TRY(c.execute("DELETE FROM messages" + where, {account_id, key}));
    for (auto table : kSideTables)
      QD_TRY(c.execute("DELETE FROM " + std::string(table) + where, {account_id, key}));
  }
  // The last listing was of the folder as it was named and numbered then.
  auto up = c.execute(
      "INSERT INTO folders (account_id, name, remote_name, uid_validity) VALUES (?1,?2,?3,?4) "
      "ON CONFLICT(account_id, name) DO UPDATE SET remote_name=excluded.remote_name, "
      "uid_validity=excluded.uid_validity, listed_count=CASE WHEN remote_name IS "
      "excluded.remote_name AND uid_validity IS excluded.uid_validity THEN listed_count END, "
      "listed_uid_next=CASE WHEN remote_name IS excluded.remote_name AND uid_validity IS "
      "excluded.uid_validity THEN listed_uid_next END, highest_modseq=CASE WHEN uid_validity IS "
      "excluded.uid_validity THEN highest_modseq END, fill_floor=CASE WHEN uid_validity IS "
      "excluded.uid_validity THEN fill_floor END",
      {account_id, key, remote, std::int64_t(validity)});
  if (!up) return std::move(up).error();
  return purge;
}

}  // namespace

// Returns true when the folder's rows were purged, so the caller knows that it starts from
// nothing.
Result<bool> check_uid_validity(sql::Connection& c, std::int64_t account_id,
                                const std::string& folder_key, const std::string& remote_name,
                                std::uint32_t uid_validity) {
  // Zero is no valid UIDVALIDITY, so there is nothing to compare. Nothing is written either: a
  // folder without a row in `folders` still has none after this.
  if (uid_validity == 0) return false;
  // SQLite does not nest BEGIN, so inside an open transaction the work joins it, and the commit is
  // left to whoever began it.
  if (c.in_transaction()) {
    return check_in_transaction(c, account_id, folder_key, remote_name, uid_validity);
  }
  auto tx = sql::Transaction::begin(c, true);
  if (!tx) return std::move(tx).error();
  auto purged = check_in_transaction(c, account_id, folder_key, remote_name, uid_validity);
  if (!purged) return purged;
  if (auto done = tx->commit(); !done) return std::move(done).error();
  return purged;
}

Result<std::uint64_t> remove_message_rows(sql::Connection& c, std::int64_t account_id,
                                          const std::string& folder_key,
                                          const std::vector<std::int64_t>& uids) {
  // Answers before a transaction is begun, so a synchronisation with nothing to remove takes no
  // write lock here.
  if (uids.empty()) return std::uint64_t{0};
  if (c.in_transaction()) return remove_in(c, account_id, folder_key, uids);
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(const auto removed, remove_in(c, account_id, folder_key, uids));
  QD_TRY(tx.commit());
  return removed;
}

namespace {

// Refiles a folder's rows under another key. OR IGNORE passes over a message whose UID is already
// stored under `to`: it stays under `from` and is not counted. With UIDs 4 and 5 under `from` and
// 5 under `to`, 4 moves, 5 stays and the result is 1. The listing marks are set to NULL, which no
// selected folder matches, so the next synchronisation lists the folder whole. Needs an open
// transaction.
Result<std::uint64_t> move_in(sql::Connection& c, std::int64_t account_id, const std::string& from,
                              const std::string& to, const std::string& remote) {
  const sql::Params params{account_id, from, to};
  const std::string where = " SET folder=?3 WHERE account_id=?1 AND folder=?2";
  QD_TRY_ASSIGN(const std::int64_t moved, c.execute("UPDATE OR IGNORE messages" + where, params));
  for (auto table : kSideTables)
    QD_TRY(c.execute("UPDATE OR IGNORE " + std::string(table) + where, params));
  QD_TRY(
      c.execute("UPDATE OR IGNORE folders SET name=?3, remote_name=?4, listed_count=NULL, "
                "listed_uid_next=NULL WHERE account_id=?1 AND name=?2",
                {account_id, from, to, remote}));
  return static_cast<std::uint64_t>(moved);
}

}  // namespace

Result<std::uint64_t> move_folder_rows(sql::Connection& c, std::int64_t account_id,
                                       const std::string& from, const std::string& to,
                                       const std::string& remote) {
  if (c.in_transaction()) return move_in(c, account_id, from, to, remote);
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY_ASSIGN(const auto moved, move_in(c, account_id, from, to, remote));
  QD_TRY(tx.commit());
  return moved;
}

// Picks from `stored` the UIDs that the listing should hold but does not, in the order given.
std::vector<std::int64_t> unlisted_uids(const std::vector<std::int64_t>& stored,
                                        const imap::UidListing& listing) {
  // One past the last UID the listing can speak for. A message stored with a higher UID may have
  // arrived after the listing was made, so it is not judged. If uid_next is 0 and the highest
  // listed UID is 40, the end is 41 and a stored 41 is kept.
  const std::int64_t end =
      std::max<std::int64_t>(listing.uid_next, std::int64_t(listing.highest()) + 1);
  std::vector<std::int64_t> out;
  for (const std::int64_t uid : stored) {
    // A UID below 1 was not given by the server, as with the negative ones that stand in for sent
    // messages, so its absence from a listing means nothing.
    if (uid < 1 || uid >= end) continue;
    if (!listing.contains(static_cast<std::uint32_t>(uid))) out.push_back(uid);
  }
  return out;
}

namespace {

// Past this many gaps in a listing, one read of every stored UID beats a seek per gap.
constexpr std::size_t kMaxGapSeeks = 256;

// The stored UIDs a listing leaves out. A folder that lost few messages lists as few runs:
// each gap between them is one seek of the (account, folder, uid) index, so a folder of
// 100,000 is not read whole at every synchronisation.
Result<std::vector<std::int64_t>> stored_unlisted(sql::Connection& c, std::int64_t account_id,
                                                  const std::string& folder_key,
                                                  const imap::UidListing& listing) {
  // The same end as in unlisted_uids; the two must agree, because either way of searching has to
  // give the same answer.
  const std::int64_t end =
      std::max<std::int64_t>(listing.uid_next, std::int64_t(listing.highest()) + 1);
  std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
  std::int64_t from = 1;
  // Collects the stretches between the ranges, which must come in ascending order. Ranges 1-10 and
  // 15-20 with a uid_next of 25 give the gaps 11-14 and 21-24. Without any range, everything from
  // 1 up to the end is one gap.
  for (const auto& [first, last] : listing.ranges) {
    if (first > from) gaps.emplace_back(from, std::int64_t(first) - 1);
    from = std::int64_t(last) + 1;
  }
  if (from < end) gaps.emplace_back(from, end - 1);
  if (gaps.size() > kMaxGapSeeks) {
    QD_TRY_ASSIGN(const auto stored,
                  c.query_column<std::int64_t>(
                      "SELECT uid FROM messages WHERE account_id=?1 AND folder=?2 AND uid > 0",
                      {account_id, folder_key}));
    return unlisted_uids(stored, listing);
  }
  std::vector<std::int64_t> out;
  // Any row found inside a gap is unlisted by definition, so it needs no further test against the
  // listing.
  for (const auto& [lo, hi] : gaps) {
    QD_TRY_ASSIGN(const auto in_gap,
                  c.query_column<std::int64_t>("SELECT uid FROM messages WHERE account_id=?1 AND "
                                               "folder=?2 AND uid BETWEEN ?3 AND ?4",
                                               {account_id, folder_key, lo, hi}));
    out.insert(out.end(), in_gap.begin(), in_gap.end());
  }
  return out;
}

}  // namespace

// Removes the rows that a whole listing leaves out and then records the listing. A partial listing
// must not be passed in: every message it lacks would be deleted.
Result<std::uint64_t> prune_unlisted(sql::Connection& c, std::int64_t account_id,
                                     const std::string& folder_key,
                                     const imap::UidListing& listing) {
  QD_TRY_ASSIGN(const auto validity, stored_uid_validity(c, account_id, folder_key));
  // UIDs from another numbering say nothing about the stored rows, so nothing is removed or
  // recorded. If either validity is absent, this test is passed over.
  if (listing.uid_validity && validity && *validity != listing.uid_validity)
    return std::uint64_t{0};
  QD_TRY_ASSIGN(const auto gone, stored_unlisted(c, account_id, folder_key, listing));
  QD_TRY_ASSIGN(const auto removed, remove_message_rows(c, account_id, folder_key, gone));
  // Recorded only after the removal: if that fails, the function has already returned, and the
  // marks do not claim that the store matches this listing.
  QD_TRY(record_listing(c, account_id, folder_key, listing));
  return removed;
}

// Stores the listing's message count and next UID, the two values listing_still_holds compares.
// The condition on uid_validity lets the update change nothing if the folder has been numbered
// anew since.
Result<void> record_listing(sql::Connection& c, std::int64_t account_id,
                            const std::string& folder_key, const imap::UidListing& listing) {
  // listing_still_holds refuses a zero in either value, so marks made from one could not be used.
  if (listing.uid_next == 0 || listing.uid_validity == 0) return ok_void();
  QD_TRY(
      c.execute("UPDATE folders SET listed_count=?3, listed_uid_next=?4 WHERE account_id=?1 "
                "AND name=?2 AND uid_validity=?5",
                {account_id, folder_key, std::int64_t(listing.count()),
                 std::int64_t(listing.uid_next), std::int64_t(listing.uid_validity)}));
  return ok_void();
}

// Tells whether the folder is unchanged since its last whole listing. Under one validity UIDs only
// grow, so an equal next UID means no arrivals, and an equal count then means no removals. With
// 120 messages and next UID 301 recorded, one removal plus one arrival still gives 120, but the
// next UID becomes 302 and the answer is false. NULL marks match nothing.
Result<bool> listing_still_holds(sql::Connection& c, std::int64_t account_id,
                                 const std::string& folder_key, const std::string& remote_name,
                                 const imap::SelectInfo& selected) {
  if (selected.uid_validity == 0 || selected.uid_next == 0) return false;
  // A floor below the listing's end means a fill it started is not written yet.
  QD_TRY_ASSIGN(const auto found,
                c.query_column<std::int64_t>(
                    "SELECT 1 FROM folders WHERE account_id=?1 AND name=?2 AND remote_name=?3 AND "
                    "uid_validity=?4 AND listed_count=?5 AND listed_uid_next=?6 AND "
                    "(fill_floor IS NULL OR fill_floor >= listed_uid_next)",
                    {account_id, folder_key, remote_name, std::int64_t(selected.uid_validity),
                     std::int64_t(selected.exists), std::int64_t(selected.uid_next)}));
  return !found.empty();
}

// Clears the marks so that listing_still_holds answers false until another whole listing is
// recorded. The message rows are left as they are.
Result<void> forget_listing(sql::Connection& c, std::int64_t account_id,
                            const std::string& folder_key) {
  QD_TRY(c.execute(
      "UPDATE folders SET listed_count=NULL, listed_uid_next=NULL WHERE account_id=?1 AND name=?2",
      {account_id, folder_key}));
  return ok_void();
}

// Applies what list_folder_uids answered and returns how many messages were removed. An answer
// with neither a listing nor `unchanged` comes from a failure and leaves both rows and marks
// alone.
Result<std::uint64_t> settle_listing(sql::Connection& c, std::int64_t account_id,
                                     const std::string& folder_key, const std::string& remote_name,
                                     const imap::SelectInfo& selected, const FolderListing& got) {
  if (got.listing) return prune_unlisted(c, account_id, folder_key, *got.listing);
  if (got.unchanged) {
    // The first check ran under a lock that has been released since, and the folder's row may have
    // changed in between. If the marks no longer match, they are dropped so that the next run
    // lists the folder whole.
    QD_TRY_ASSIGN(const bool holds,
                  listing_still_holds(c, account_id, folder_key, remote_name, selected));
    if (!holds) QD_TRY(forget_listing(c, account_id, folder_key));
  }
  return std::uint64_t{0};
}

// Reads the folder's progress marks in one query, so they belong to the same state of the row.
Result<FolderMarks> folder_marks(sql::Connection& c, std::int64_t account_id,
                                 const std::string& folder_key) {
  auto row = c.query_row(
      "SELECT removals, fill_floor, highest_modseq FROM folders WHERE account_id=?1 AND name=?2",
      {account_id, folder_key}, [](const sql::Row& r) -> Result<FolderMarks> {
        FolderMarks m;
        QD_TRY_ASSIGN(m.removals, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(m.fill_floor, r.get<std::optional<std::int64_t>>(1));
        QD_TRY_ASSIGN(const auto modseq, r.get<std::optional<std::int64_t>>(2));
        // Only a positive value is taken over; NULL, zero or a negative number leaves the field at
        // its default.
        if (modseq && *modseq > 0) m.highest_modseq = static_cast<std::uint64_t>(*modseq);
        return m;
      });
  // A folder not yet recorded is no error and gets default marks. Other failures are passed on,
  // told apart by the error's text.
  if (!row && row.error().text == sql::kNoRows) return FolderMarks{};
  return row;
}

// Reads the `removals` value of every recorded folder in all accounts. A folder without a row in
// `folders` has no entry in the result.
Result<RemovalCounts> removal_counts(sql::Connection& c) {
  struct Count {
    std::int64_t account_id = 0;
    std::string name;
    std::int64_t removals = 0;
  };
  QD_TRY_ASSIGN(const auto rows, c.query_map("SELECT account_id, name, removals FROM folders", {},
                                             [](const sql::Row& r) -> Result<Count> {
                                               Count n;
                                               QD_TRY_ASSIGN(n.account_id, r.get<std::int64_t>(0));
                                               QD_TRY_ASSIGN(n.name, r.get<std::string>(1));
                                               QD_TRY_ASSIGN(n.removals, r.get<std::int64_t>(2));
                                               return n;
                                             }));
  RemovalCounts out;
  // The account is part of the key because two accounts can each have a folder of the same name,
  // such as INBOX.
  for (const auto& n : rows) out[{n.account_id, n.name}] = n.removals;
  return out;
}

// Sets the floor that listing_still_holds weighs against the listing's next UID. With
// listed_uid_next at 500, a floor of 200 keeps the listing from counting as held, while a floor of
// 500 lets it. A folder without a row is left unrecorded, and that is no error.
Result<void> set_fill_floor(sql::Connection& c, std::int64_t account_id,
                            const std::string& folder_key, std::int64_t floor) {
  QD_TRY(c.execute("UPDATE folders SET fill_floor=?3 WHERE account_id=?1 AND name=?2",
                   {account_id, folder_key, floor}));
  return ok_void();
}

// Replaces the stored modseq without comparing the two, so a lower value overwrites a higher one;
// the order of calls is up to the caller.
Result<void> set_highest_modseq(sql::Connection& c, std::int64_t account_id,
                                const std::string& folder_key, std::uint64_t modseq) {
  // SQLite integers are signed; a modseq past that range is not kept, and asked whole again.
  if (modseq > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    QD_TRY(c.execute("UPDATE folders SET highest_modseq=NULL WHERE account_id=?1 AND name=?2",
                     {account_id, folder_key}));
  } else {
    QD_TRY(c.execute("UPDATE folders SET highest_modseq=?3 WHERE account_id=?1 AND name=?2",
                     {account_id, folder_key, std::int64_t(modseq)}));
  }
  return ok_void();
}

// Writes the server's flags onto stored rows and returns how many really changed. The row
// comparison with IS NOT skips rows that already match and, unlike <>, also counts a NULL as
// different. A state whose UID is not stored changes nothing. No transaction is begun here, so
// without one from the caller each update is committed by itself.
Result<std::uint64_t> apply_flag_states(sql::Connection& c, std::int64_t account_id,
                                        const std::string& folder_key,
                                        std::span<const imap::FlagState> states) {
  std::uint64_t changed = 0;
  for (const auto& f : states) {
    QD_TRY_ASSIGN(
        const std::int64_t n,
        c.execute("UPDATE messages SET seen=?4, flagged=?5, answered=?6 WHERE "
                  "account_id=?1 AND folder=?2 AND uid=?3 AND (seen, flagged, "
                  "answered) IS NOT (?4, ?5, ?6)",
                  {account_id, folder_key, std::int64_t(f.uid), f.seen, f.flagged, f.answered}));
    changed += static_cast<std::uint64_t>(n);
  }
  return changed;
}

// Finds the listed UIDs from `floor` upwards that have no stored row, which are the messages still
// to be fetched. With a range of 10-14, a floor of 12, and 12 and 14 stored, the search covers
// 12-14, counts two rows for three UIDs and returns 13.
Result<std::vector<std::int64_t>> unstored_listed(sql::Connection& c, std::int64_t account_id,
                                                  const std::string& folder_key,
                                                  const imap::UidListing& listing,
                                                  std::int64_t floor) {
  std::vector<std::int64_t> out;
  for (const auto& [first, last] : listing.ranges) {
    const std::int64_t lo = std::max<std::int64_t>(first, floor), hi = last;
    // The whole range lies below the floor.
    if (lo > hi) continue;
    // A stretch stored whole, the common case, costs one count on the index.
    QD_TRY_ASSIGN(const auto held,
                  c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM messages WHERE account_id=?1 "
                                               "AND folder=?2 AND uid BETWEEN ?3 AND ?4",
                                               {account_id, folder_key, lo, hi}));
    // Comparing counts is enough because (account, folder, uid) is unique: as many rows as numbers
    // in the stretch means that none is absent.
    if (held == hi - lo + 1) continue;
    QD_TRY_ASSIGN(const auto stored,
                  c.query_column<std::int64_t>("SELECT uid FROM messages WHERE account_id=?1 AND "
                                               "folder=?2 AND uid BETWEEN ?3 AND ?4 ORDER BY uid",
                                               {account_id, folder_key, lo, hi}));
    // Walks the stored UIDs and the stretch side by side in one pass, which is why the query must
    // return them in ascending order.
    auto it = stored.begin();
    for (std::int64_t uid = lo; uid <= hi; ++uid) {
      while (it != stored.end() && *it < uid) ++it;
      if (it == stored.end() || *it != uid) out.push_back(uid);
    }
  }
  return out;
}

}  // namespace qd
