#pragma once
// Writes a folder's header pages as they are read, one store transaction per call, and takes
// them back when a later page of the folder cannot be read: the folder ends stored whole or as
// it was, while each write overlaps the reading of the next pages.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/result.hpp"
#include "mail/sync/envelope_record.hpp"
#include "store/db.hpp"

namespace qd {

class PageWriter {
 public:
  using OnHold = std::function<void(std::chrono::steady_clock::duration)>;
  PageWriter(Db& db, std::int64_t account_id, std::string key, std::string remote, OnHold on_hold);

  // Writes one page (the UIDVALIDITY check with the first), read after the folder's removal
  // count was `removals`: when rows of the folder were removed since, the page's rows that the
  // store does not hold are left out (removed_meanwhile.hpp) and kept for take_left_out(). A
  // folder whose UIDVALIDITY changed would lose its rows at the first page, which no later
  // failure could give back: its pages are kept here and written by finish() instead.
  Result<void> page(std::uint32_t uid_validity, std::vector<HeaderRecord> records,
                    std::int64_t removals);
  // Writes what was kept back; the number of records written over the folder.
  Result<std::uint64_t> finish();
  // The rows left out so far, handed over once.
  std::vector<HeaderRecord> take_left_out() { return std::exchange(left_out_, {}); }
  // Puts the rows back as they were before the first page: rows added are removed, refreshed
  // marks take their old values where nobody changed them since, the folder record returns.
  Result<void> undo();

 private:
  struct Marks {
    bool seen = false;
    bool flagged = false;
    bool answered = false;
  };
  struct Refreshed {
    std::int64_t id = 0;
    Marks before;
    Marks written;
  };
  struct FolderRow {
    std::string remote_name;
    std::optional<std::int64_t> uid_validity;
  };

  struct Kept {
    std::vector<HeaderRecord> records;
    std::int64_t removals = 0;
  };

  Result<void> write(std::uint32_t uid_validity, std::vector<HeaderRecord> records,
                     std::int64_t removals, bool track);
  Result<void> write_tracked(sql::Connection& c, const std::vector<HeaderRecord>& records);
  // Of the records, those written: rows the store lacks are left out when rows of the folder
  // were removed since `removals`.
  Result<std::vector<HeaderRecord>> leave_out_removed(sql::Connection& c,
                                                      std::vector<HeaderRecord> records,
                                                      std::int64_t removals);
  Result<bool> validity_changed(sql::Connection& c, std::uint32_t uid_validity);
  void held_for(std::chrono::steady_clock::time_point started) const;

  Db& db_;
  std::int64_t account_id_;
  std::string key_;
  std::string remote_;
  OnHold on_hold_;
  bool started_ = false;
  bool keep_back_ = false;  // the UIDVALIDITY changed: write everything at the end
  std::uint32_t uid_validity_ = 0;
  std::vector<Kept> kept_;
  std::uint64_t count_ = 0;
  // Removals this writer's own UIDVALIDITY purge counted: none an action made.
  std::int64_t purged_ = 0;
  std::vector<HeaderRecord> left_out_;
  // What undo() needs: the folder record before the first page, the rows the pages added,
  // and the marks they refreshed (by row id, in the order first met).
  std::optional<FolderRow> folder_before_;
  std::vector<std::pair<std::int64_t, std::int64_t>> added_;  // id, uid
  std::vector<Refreshed> refreshed_;
  std::unordered_map<std::int64_t, std::size_t> touched_;  // id -> index in refreshed_, or npos
};

}  // namespace qd
