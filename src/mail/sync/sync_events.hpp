#pragma once
// The events the synchronisation sends the page, with their payloads: the page's contract
// reads them from here (ipc/event_list.cpp).
#include <cstdint>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"

namespace qd {

inline constexpr const char* kNewMailEvent = "new-mail";
inline constexpr const char* kInboxUpdatedEvent = "inbox-updated";
inline constexpr const char* kDeepSyncProgressEvent = "deep-sync-progress";
inline constexpr const char* kSearchProgressEvent = "search-progress";
inline constexpr const char* kSearchHitsEvent = "search-hits";

// "new-mail": the account, how many arrived, and the first few senders and subjects.
struct NewMailItem {
  std::string from;
  std::string subject;
};
struct NewMailNotice {
  std::string account;
  std::uint64_t count = 0;
  std::vector<NewMailItem> items;
};

// "inbox-updated" after each background inbox round (the page's status follows every
// account's latest synchronisation, not only the ones it started) and after a deep
// synchronisation: whether the stored inboxes changed, and how each account's sync went.
struct InboxSyncOutcome {
  std::int64_t account_id = 0;
  bool ok = true;
  std::uint64_t count = 0;  // new messages
  std::string error;        // as the page shows errors; empty when ok
};
// A folder whose stored rows a synchronisation changed (added, removed or a flag): the page
// reads every open list of it again. `folder` is the store's key (INBOX, SENT, SPAM or the
// server's name).
struct FolderChange {
  std::int64_t account_id = 0;
  std::string folder;
  // The server no longer has it under this name (renamed or deleted elsewhere).
  bool gone = false;
};
struct InboxUpdate {
  bool changed = false;
  std::vector<InboxSyncOutcome> accounts;
  std::vector<FolderChange> folders;
};

// "deep-sync-progress" as each folder starts, and once at the end.
struct DeepSyncStep {
  std::string account;
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  std::string folder;
};
struct DeepSyncDone {
  bool done = true;
};

// "search-progress" as each folder is done and once at the end; "search-hits" as hits are
// stored, with the stored rows they are (the page lists them whatever text it holds of them).
struct SearchProgress {
  std::string account;
  std::string folder;
  // The store's key for the folder: INBOX, SENT and SPAM by the account's roles, else the
  // folder's name. The page names a folder by it, never by its own reading of the name.
  std::string key;
  std::uint64_t folder_index = 0, folder_total = 0, found_in_folder = 0, total = 0;
};
struct SearchDone {
  bool done = true;
  std::uint64_t total = 0;
};
struct SearchHits {
  std::uint64_t total = 0;
  std::vector<std::int64_t> ids;
};

}  // namespace qd

QD_RECORD(qd::NewMailItem, "NewMailItem",
          {field("from", &NewMailItem::from), field("subject", &NewMailItem::subject)})
QD_RECORD(qd::NewMailNotice, "NewMailNotice",
          {field("account", &NewMailNotice::account), field("count", &NewMailNotice::count),
           field("items", &NewMailNotice::items)})
QD_RECORD(qd::InboxSyncOutcome, "InboxSyncOutcome",
          {field("account_id", &InboxSyncOutcome::account_id), field("ok", &InboxSyncOutcome::ok),
           field("count", &InboxSyncOutcome::count), field("error", &InboxSyncOutcome::error)})
QD_RECORD(qd::FolderChange, "FolderChange",
          {field("account_id", &FolderChange::account_id), field("folder", &FolderChange::folder),
           field("gone", &FolderChange::gone)})
QD_RECORD(qd::InboxUpdate, "InboxUpdate",
          {field("changed", &InboxUpdate::changed), field("accounts", &InboxUpdate::accounts),
           field("folders", &InboxUpdate::folders)})
QD_RECORD(qd::DeepSyncStep, "DeepSyncStep",
          {field("account", &DeepSyncStep::account), field("index", &DeepSyncStep::index),
           field("total", &DeepSyncStep::total), field("folder", &DeepSyncStep::folder)})
QD_RECORD(qd::DeepSyncDone, "DeepSyncDone", {field("done", &DeepSyncDone::done)})
QD_RECORD(qd::SearchProgress, "SearchProgress",
          {field("account", &SearchProgress::account), field("folder", &SearchProgress::folder),
           field("key", &SearchProgress::key), field("folderIndex", &SearchProgress::folder_index),
           field("folderTotal", &SearchProgress::folder_total),
           field("foundInFolder", &SearchProgress::found_in_folder),
           field("total", &SearchProgress::total)})
QD_RECORD(qd::SearchDone, "SearchDone",
          {field("done", &SearchDone::done), field("total", &SearchDone::total)})
QD_RECORD(qd::SearchHits, "SearchHits",
          {field("total", &SearchHits::total), field("ids", &SearchHits::ids)})
