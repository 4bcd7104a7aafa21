#pragma once
// The UIDVALIDITY each synchronised folder had, kept in `folders`: when the server reports
// another one, the stored UIDs name other messages and the folder's rows must go. And the rows
// of messages the server no longer holds in a folder, which go with what was kept for them.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.hpp"
#include "mail/imap/imap_types.hpp"
#include "mail/imap/imap_uid_listing.hpp"
#include "store/sqlite.hpp"

namespace qd {

// On the locked connection, inside the caller's transaction when one is open (else in one
// of its own): records `uid_validity` for (account, folder key). When a different value was
// stored, first deletes the key's rows of `messages` and of the per-message side tables.
// True when it purged. A value of 0 (server gave none) is not compared.
Result<bool> check_uid_validity(sql::Connection& c, std::int64_t account_id,
                                const std::string& folder_key, const std::string& remote_name,
                                std::uint32_t uid_validity);

// Removes the rows of these UIDs in (account, folder key) with the records the user made
// for them under the same key (snooze, to-do mark, prepared draft, price verdict, follow-up;
// the vector goes with the row by its trigger), so nothing of them stays behind for another
// message. In the caller's transaction when one is open, else in one of its own. The number
// of message rows removed.
Result<std::uint64_t> remove_message_rows(sql::Connection& c, std::int64_t account_id,
                                          const std::string& folder_key,
                                          const std::vector<std::int64_t>& uids);

// A folder renamed on the server: its rows, the records kept for them and its folder record
// move from key `from` to key `to` (named `remote` on the server), under the same UIDs and
// UIDVALIDITY; its last listing is listed again. What `to` already holds stays, and what of
// `from` would take its place stays behind. In the caller's transaction when one is open,
// else in one of its own. The number of message rows moved.
Result<std::uint64_t> move_folder_rows(sql::Connection& c, std::int64_t account_id,
                                       const std::string& from, const std::string& to,
                                       const std::string& remote);

// Of the UIDs stored for a folder, those a whole listing of it no longer holds. Only server
// UIDs below the listing's end count: a stand-in under a negative UID is the program's own,
// and a UID past the folder's UIDNEXT came after the listing.
std::vector<std::int64_t> unlisted_uids(const std::vector<std::int64_t>& stored,
                                        const imap::UidListing& listing);

// After a whole listing of the folder: removes its stored rows that the listing no longer
// holds (remove_message_rows) and records the folder's count and UIDNEXT as listed. Nothing
// when the folder's UIDVALIDITY on record is not the listing's. The number of rows removed.
Result<std::uint64_t> prune_unlisted(sql::Connection& c, std::int64_t account_id,
                                     const std::string& folder_key,
                                     const imap::UidListing& listing);

// Records a whole listing's count and UIDNEXT as the folder's last, under the UIDVALIDITY of
// record only: for a store that now holds what it names.
Result<void> record_listing(sql::Connection& c, std::int64_t account_id,
                            const std::string& folder_key, const imap::UidListing& listing);

// Whether the folder as selected is the folder its last whole listing found: the same remote
// name and UIDVALIDITY, message count and UIDNEXT, and no fill from it left unfinished (the
// fill floor is not below its UIDNEXT). A message can only come with a new UID (UIDNEXT grows)
// and only go with the count falling, so the stored rows are still the server's and a new
// listing would say nothing new.
Result<bool> listing_still_holds(sql::Connection& c, std::int64_t account_id,
                                 const std::string& folder_key, const std::string& remote_name,
                                 const imap::SelectInfo& selected);

// Drops the record of the folder's last listing, so the next synchronisation lists it again:
// for rows written from a read that may be older than that listing.
Result<void> forget_listing(sql::Connection& c, std::int64_t account_id,
                            const std::string& folder_key);

// What a synchronisation learnt of the folder's UIDs: a whole listing, or that the last one
// still held when the folder was selected (nothing asked), or neither (the listing failed).
struct FolderListing {
  std::optional<imap::UidListing> listing;
  bool unchanged = false;
};

// In the page's transaction: prunes by the listing; or, when the listing was not asked
// because the last one held, makes sure it still does (another synchronisation may have
// listed and pruned since, under the rows just written), else forgets it. Rows removed.
Result<std::uint64_t> settle_listing(sql::Connection& c, std::int64_t account_id,
                                     const std::string& folder_key, const std::string& remote_name,
                                     const imap::SelectInfo& selected, const FolderListing& got);

// What a synchronisation keeps of a folder between runs besides its UIDVALIDITY: how many of
// its rows were removed so far (by anyone: the count a run compares to leave out what was
// removed while it read), the lowest UID from which every listed message is stored, and the
// HIGHESTMODSEQ its stored marks are level with. Each under the UIDVALIDITY of record.
struct FolderMarks {
  std::int64_t removals = 0;
  std::optional<std::int64_t> fill_floor;
  std::optional<std::uint64_t> highest_modseq;
};
Result<FolderMarks> folder_marks(sql::Connection& c, std::int64_t account_id,
                                 const std::string& folder_key);

// Every stored folder's removal count, by account and key: what a read that began now compares
// its writes with.
using RemovalCounts = std::map<std::pair<std::int64_t, std::string>, std::int64_t>;
Result<RemovalCounts> removal_counts(sql::Connection& c);

Result<void> set_fill_floor(sql::Connection& c, std::int64_t account_id,
                            const std::string& folder_key, std::int64_t floor);
Result<void> set_highest_modseq(sql::Connection& c, std::int64_t account_id,
                                const std::string& folder_key, std::uint64_t modseq);

// Brings the stored rows' marks level with the server's; the number of rows whose marks
// changed. Rows the store does not hold are left alone.
Result<std::uint64_t> apply_flag_states(sql::Connection& c, std::int64_t account_id,
                                        const std::string& folder_key,
                                        std::span<const imap::FlagState> states);

// Of the UIDs a listing names from `floor` up, those the folder's rows lack, ascending.
Result<std::vector<std::int64_t>> unstored_listed(sql::Connection& c, std::int64_t account_id,
                                                  const std::string& folder_key,
                                                  const imap::UidListing& listing,
                                                  std::int64_t floor);

}  // namespace qd
