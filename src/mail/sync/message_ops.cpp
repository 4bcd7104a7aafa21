#include "mail/sync/message_ops.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "lib/debug_log.hpp"
#include "mail/account/account_record.hpp"
#include "mail/account/folder_validity.hpp"
#include "mail/sync/folder_state.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// The account, and the folder with the UIDVALIDITY its rows were stored under.
struct Addressed {
  AccountRecord account;
  StoredFolder folder;
};

Result<Addressed> load_addressed(Db& db, std::int64_t account_id, const std::string& folder) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  QD_TRY_ASSIGN(auto account, load_account(guard->conn(), account_id));
  QD_TRY_ASSIGN(auto validity, stored_uid_validity(guard->conn(), account_id, folder));
  return Addressed{std::move(account), StoredFolder(folder, validity)};
}

// The folder as the lists name it: a role folder by its role, any other by its server name.
std::string folder_label(const std::string& key) {
  if (key == "INBOX") return "Inbox";
  if (key == "SENT") return "Sent";
  if (key == "SPAM") return "Spam";
  if (key == "TRASH") return "Trash";
  if (key == "ARCHIVE") return "Archive";
  return key;
}

// Which of the UIDs the folder on the server no longer holds (moved or deleted by another
// client), asked before any change: the server takes a command on a UID it no longer has as
// done, and the store would say what never happened. Also the UIDVALIDITY check.
// (Taken by value: the task runs after the caller's full expression.)
rt::Task<Result<std::vector<std::int64_t>>> missing_on_server(const MailOps& ops,
                                                              const Addressed& a,
                                                              std::vector<std::int64_t> uids) {
  std::vector<std::uint32_t> asked;
  asked.reserve(uids.size());
  for (auto u : uids) asked.push_back(static_cast<std::uint32_t>(u));
  auto check = imap_missing_uids(a.account, ops.creds, a.folder, std::move(asked), ops.limits);
  auto missing = co_await std::move(check);
  if (!missing) co_return std::move(missing).error();
  std::vector<std::int64_t> out(missing->begin(), missing->end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  co_return out;
}

// The rows of messages the server no longer holds, with what was kept for them.
Result<void> forget_gone(Db& db, std::int64_t account_id, const std::string& folder,
                         const std::vector<std::int64_t>& uids) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  QD_TRY(remove_message_rows(guard->conn(), account_id, folder, uids));
  return ok_void();
}

// A single command's message is gone from the server: its row goes and the answer says so.
Result<void> answer_gone(Db& db, std::int64_t account_id, const std::string& folder,
                         std::int64_t uid) {
  QD_TRY(forget_gone(db, account_id, folder, {uid}));
  return gone_from_server(folder);
}

bool folder_changed(const Result<void>& r) {
  return !r && imap::is_folder_changed(r.error());
}

std::string text_of(const AppError& e) {
  return app_error_display(e);
}

std::string log_line(const char* command, std::int64_t account_id, const std::string& folder,
                     const char* count_key, std::size_t count, const AppError& e) {
  return std::string(command) + "[" + std::to_string(account_id) + "] folder=" + folder + " " +
         count_key + "=" + std::to_string(count) + " FAILED: " + text_of(e);
}

// The references of a bulk command grouped by (account, folder) in the order first met; each
// group keeps its UIDs as given, duplicates included.
struct Group {
  std::int64_t account_id = 0;
  std::string folder;
  std::vector<std::int64_t> uids;
};

Result<std::vector<Group>> group_refs(const std::vector<MsgRef>& refs) {
  std::vector<Group> groups;
  for (const auto& r : refs) {
    if (auto ok = check_message_ref(r.folder, r.uid); !ok) return std::move(ok).error();
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.account_id == r.account_id && g.folder == r.folder;
    });
    if (it == groups.end()) {
      groups.push_back({r.account_id, r.folder, {}});
      it = std::prev(groups.end());
    }
    it->uids.push_back(r.uid);
  }
  return groups;
}

std::vector<std::uint32_t> server_uids(const std::vector<std::int64_t>& uids) {
  std::vector<std::uint32_t> out;
  out.reserve(uids.size());
  for (auto u : uids) out.push_back(static_cast<std::uint32_t>(u));
  return out;
}

// UIDs bound per statement: SQLite refuses more than 32,766 parameters in one.
constexpr std::size_t kUidsPerStatement = 1000;

// "... uid IN (?,?,?)" with the account id written as an integer and the folder bound first,
// over the group's UIDs in slices, all in one transaction.
Result<std::int64_t> run_group_statement(Db& db, const std::string& head, const Group& g) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto& c = guard->conn();
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  std::int64_t changed = 0;
  for (std::size_t from = 0; from < g.uids.size(); from += kUidsPerStatement) {
    const std::size_t to = std::min(g.uids.size(), from + kUidsPerStatement);
    std::string sql = head + std::to_string(g.account_id) + " AND folder=? AND uid IN (";
    sql::Params params{g.folder};
    for (std::size_t i = from; i < to; ++i) {
      sql += i > from ? ",?" : "?";
      params.emplace_back(g.uids[i]);
    }
    sql += ")";
    QD_TRY_ASSIGN(const std::int64_t n, c.execute(sql, params));
    changed += n;
  }
  QD_TRY(tx.commit());
  return changed;
}

Result<void> update_row(Db& db, const char* sql, sql::Params params) {
  auto guard = db.lock();
  if (!guard) return std::move(guard).error();
  auto r = guard->conn().execute(sql, params);
  if (!r) return std::move(r).error();
  return {};
}

// Server first, then the store: the star and the answered mark.
template <class Server>
rt::Task<Result<void>> server_then_store(MailOps ops, std::int64_t account_id, std::string folder,
                                         std::int64_t uid, Server server, const char* sql,
                                         sql::Params params) {
  if (auto ok = check_message_ref(folder, uid); !ok) co_return std::move(ok).error();
  auto a = load_addressed(*ops.db, account_id, folder);
  if (!a) co_return std::move(a).error();
  auto check = missing_on_server(ops, *a, {uid});
  auto missing = co_await std::move(check);
  if (!missing) co_return std::move(missing).error();
  if (!missing->empty()) co_return answer_gone(*ops.db, account_id, folder, uid);
  auto op = server(std::move(a->account), ops.creds, std::move(a->folder),
                   static_cast<std::uint32_t>(uid), ops.limits);
  auto done = co_await std::move(op);
  if (!done) co_return std::move(done).error();
  co_return update_row(*ops.db, sql, std::move(params));
}

enum class Target { Inbox, Archive };

rt::Task<Result<void>> move_then_forget(MailOps ops, const char* command, std::int64_t account_id,
                                        std::string folder, std::int64_t uid, Target target) {
  if (auto ok = check_message_ref(folder, uid); !ok) co_return std::move(ok).error();
  auto a = load_addressed(*ops.db, account_id, folder);
  if (!a) co_return std::move(a).error();
  auto check = missing_on_server(ops, *a, {uid});
  auto missing = co_await std::move(check);
  if (!missing) {
    debug_log(log_line(command, account_id, folder, "uid", static_cast<std::size_t>(uid),
                       missing.error()));
    co_return std::move(missing).error();
  }
  if (!missing->empty()) co_return answer_gone(*ops.db, account_id, folder, uid);
  auto op = imap_move(std::move(a->account), ops.creds, std::move(a->folder),
                      target == Target::Inbox ? "INBOX" : "ARCHIVE",
                      {static_cast<std::uint32_t>(uid)}, ops.limits);
  auto moved = co_await std::move(op);
  if (!moved) {
    debug_log(
        log_line(command, account_id, folder, "uid", static_cast<std::size_t>(uid), moved.error()));
    co_return std::move(moved).error();
  }
  co_return delete_message_row(*ops.db, account_id, folder, uid);
}

enum class Removal { Spam, Delete };

// Server first, as the moves: the row goes only once the server took the message, so a
// refused removal leaves the store (and the lists read from it) as the server still is.
rt::Task<Result<void>> forget_then_remove(MailOps ops, const char* command, std::int64_t account_id,
                                          std::string folder, std::int64_t uid, Removal how) {
  if (auto ok = check_message_ref(folder, uid); !ok) co_return std::move(ok).error();
  auto a = load_addressed(*ops.db, account_id, folder);
  if (!a) co_return std::move(a).error();
  auto check = missing_on_server(ops, *a, {uid});
  auto missing = co_await std::move(check);
  if (missing && !missing->empty()) co_return answer_gone(*ops.db, account_id, folder, uid);
  Result<void> done = missing ? Result<void>{} : Result<void>(std::move(missing).error());
  if (folder_changed(done)) co_return std::move(done).error();
  if (done) {
    std::vector<std::uint32_t> uids{static_cast<std::uint32_t>(uid)};
    auto op = how == Removal::Spam ? imap_move_to_spam(std::move(a->account), ops.creds,
                                                       std::move(a->folder), uids, ops.limits)
                                   : imap_delete(std::move(a->account), ops.creds,
                                                 std::move(a->folder), uids, ops.limits);
    done = co_await std::move(op);
  }
  if (!done) {
    debug_log(
        log_line(command, account_id, folder, "uid", static_cast<std::size_t>(uid), done.error()));
    co_return std::move(done).error();
  }
  co_return delete_message_row(*ops.db, account_id, folder, uid);
}

enum class BulkKind { MarkRead, MoveToInbox, Spam, Delete };

rt::Task<Result<void>> group_on_server(const MailOps& ops, Addressed a, const Group& g,
                                       BulkKind kind, bool seen) {
  auto uids = server_uids(g.uids);
  auto op = kind == BulkKind::MarkRead
                ? imap_store_flag(std::move(a.account), ops.creds, std::move(a.folder),
                                  std::move(uids), FlagKind::Seen, seen, ops.limits)
            : kind == BulkKind::MoveToInbox
                ? imap_move(std::move(a.account), ops.creds, std::move(a.folder), "INBOX",
                            std::move(uids), ops.limits)
            : kind == BulkKind::Spam
                ? imap_move_to_spam(std::move(a.account), ops.creds, std::move(a.folder),
                                    std::move(uids), ops.limits)
                : imap_delete(std::move(a.account), ops.creds, std::move(a.folder), std::move(uids),
                              ops.limits);
  co_return co_await std::move(op);
}

// What became of a group the server answered: the references acted on, and the UIDs its
// folder no longer holds, whose rows went.
struct GroupDone {
  std::uint64_t done = 0;
  std::vector<std::int64_t> gone;
};

// One group: its account; which of its messages the server still holds (the rows of the
// others go at once); the server for those; then their rows, which change only once the
// server took them.
rt::Task<Result<GroupDone>> handle_group(const MailOps& ops, const Group& g, BulkKind kind,
                                         bool seen) {
  auto a = load_addressed(*ops.db, g.account_id, g.folder);
  if (!a) co_return std::move(a).error();
  auto check = missing_on_server(ops, *a, g.uids);
  auto missing = co_await std::move(check);
  if (!missing) co_return std::move(missing).error();
  GroupDone out;
  out.gone = std::move(*missing);
  if (auto forgot = forget_gone(*ops.db, g.account_id, g.folder, out.gone); !forgot) {
    co_return std::move(forgot).error();
  }
  Group there{g.account_id, g.folder, {}};
  for (const auto uid : g.uids) {
    if (!std::binary_search(out.gone.begin(), out.gone.end(), uid)) there.uids.push_back(uid);
  }
  if (there.uids.empty()) co_return out;
  auto server = group_on_server(ops, std::move(*a), there, kind, seen);
  auto done = co_await std::move(server);
  if (!done) co_return std::move(done).error();
  const std::string head =
      kind == BulkKind::MarkRead
          ? std::string("UPDATE messages SET seen=") + (seen ? "1" : "0") + " WHERE account_id="
          : std::string("DELETE FROM messages WHERE account_id=");
  auto rows = run_group_statement(*ops.db, head, there);
  if (!rows) co_return std::move(rows).error();
  out.done = there.uids.size();
  co_return out;
}

std::string bulk_log_line(BulkKind kind, bool seen, const Group& g, const AppError& e) {
  if (kind != BulkKind::MarkRead) {
    const char* command = kind == BulkKind::MoveToInbox ? "move_to_inbox_bulk"
                          : kind == BulkKind::Spam      ? "mark_spam_bulk"
                                                        : "delete_bulk";
    return log_line(command, g.account_id, g.folder, "n", g.uids.size(), e);
  }
  return "mark_read_bulk[" + std::to_string(g.account_id) + "] folder=" + g.folder +
         " uids=" + std::to_string(g.uids.size()) + " seen=" + (seen ? "true" : "false") +
         " FAILED: " + text_of(e);
}

// Every group is tried, one after another: what one account's server refuses is said for
// that group and never hides what the others did.
rt::Task<Result<BulkOutcome>> run_bulk(MailOps ops, std::vector<MsgRef> refs, BulkKind kind,
                                       bool seen) {
  auto groups = group_refs(refs);
  if (!groups) co_return std::move(groups).error();
  BulkOutcome out;
  for (const auto& g : *groups) {
    auto run = handle_group(ops, g, kind, seen);
    auto done = co_await std::move(run);
    if (done) {
      out.done += done->done;
      // Messages moved or deleted elsewhere are not done: they are said, and left the lists.
      if (!done->gone.empty()) {
        out.failed.push_back(
            {g.account_id, g.folder, std::move(done->gone), text_of(gone_from_server(g.folder))});
      }
      continue;
    }
    debug_log(bulk_log_line(kind, seen, g, done.error()));
    out.failed.push_back({g.account_id, g.folder, g.uids, text_of(done.error())});
  }
  co_return out;
}

}  // namespace

AppError gone_from_server(const std::string& folder) {
  return AppError::other("no longer in " + folder_label(folder) +
                         " on the server \xE2\x80\x94 it was moved or deleted elsewhere");
}

Result<void> check_message_folder(const std::string& folder) {
  if (folder.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    return AppError::other("folder name contains a line break or NUL character");
  }
  return {};
}

Result<void> check_message_ref(const std::string& folder, std::int64_t uid) {
  QD_TRY(check_message_folder(folder));
  if (uid < 1 || uid > std::numeric_limits<std::uint32_t>::max()) {
    return AppError::other("invalid message UID " + std::to_string(uid));
  }
  return {};
}

Result<void> delete_message_row(Db& db, std::int64_t account_id, const std::string& folder,
                                std::int64_t uid) {
  return update_row(db, "DELETE FROM messages WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                    {account_id, folder, uid});
}

rt::Task<Result<void>> set_flagged(MailOps ops, std::int64_t account_id, std::string folder,
                                   std::int64_t uid, bool flagged) {
  auto server = [flagged](AccountRecord a, std::shared_ptr<CredentialStore> c, StoredFolder f,
                          std::uint32_t u, ImapLimits l) {
    return imap_set_flagged(std::move(a), std::move(c), std::move(f), u, flagged, l);
  };
  sql::Params params{flagged, account_id, folder, uid};
  auto run = server_then_store(
      std::move(ops), account_id, folder, uid, server,
      "UPDATE messages SET flagged = ?1 WHERE account_id = ?2 AND folder = ?3 AND uid = ?4",
      std::move(params));
  co_return co_await std::move(run);
}

rt::Task<Result<void>> mark_answered(MailOps ops, std::int64_t account_id, std::string folder,
                                     std::int64_t uid) {
  auto server = [](AccountRecord a, std::shared_ptr<CredentialStore> c, StoredFolder f,
                   std::uint32_t u, ImapLimits l) {
    return imap_store_flag(std::move(a), std::move(c), std::move(f), {u}, FlagKind::Answered, true,
                           l);
  };
  sql::Params params{account_id, folder, uid};
  auto run = server_then_store(std::move(ops), account_id, folder, uid, server,
                               "UPDATE messages SET answered = 1, answered_at = "
                               "strftime('%s','now') WHERE account_id = ?1 AND folder = ?2 AND "
                               "uid = ?3",
                               std::move(params));
  co_return co_await std::move(run);
}

rt::Task<Result<void>> mark_read(MailOps ops, std::int64_t account_id, std::string folder,
                                 std::int64_t uid, bool seen) {
  if (auto ok = check_message_ref(folder, uid); !ok) co_return std::move(ok).error();
  const char* update =
      "UPDATE messages SET seen = ?1 WHERE account_id = ?2 AND folder = ?3 AND uid = ?4";
  auto a = load_addressed(*ops.db, account_id, folder);
  if (!a) {
    // Without the account the read mark is still kept here.
    if (auto set = update_row(*ops.db, update, {seen, account_id, folder, uid}); !set) {
      co_return std::move(set).error();
    }
    co_return std::move(a).error();
  }
  auto check = missing_on_server(ops, *a, {uid});
  auto missing = co_await std::move(check);
  if (missing && !missing->empty()) co_return answer_gone(*ops.db, account_id, folder, uid);
  Result<void> done = missing ? Result<void>{} : Result<void>(std::move(missing).error());
  if (folder_changed(done)) co_return std::move(done).error();
  if (auto set = update_row(*ops.db, update, {seen, account_id, folder, uid}); !set) {
    co_return std::move(set).error();
  }
  if (done) {
    auto op = imap_set_seen(std::move(a->account), ops.creds, std::move(a->folder),
                            static_cast<std::uint32_t>(uid), seen, ops.limits);
    done = co_await std::move(op);
  }
  if (!done) {
    debug_log("mark_read: local set, IMAP sync failed acct=" + std::to_string(account_id) +
              " uid=" + std::to_string(uid) + ": " + text_of(done.error()));
  }
  co_return Result<void>{};
}

rt::Task<Result<BulkOutcome>> mark_read_bulk(MailOps ops, std::vector<MsgRef> refs, bool seen) {
  auto run = run_bulk(std::move(ops), std::move(refs), BulkKind::MarkRead, seen);
  co_return co_await std::move(run);
}

rt::Task<Result<void>> mark_spam(MailOps ops, std::int64_t account_id, std::string folder,
                                 std::int64_t uid) {
  auto run = forget_then_remove(std::move(ops), "mark_spam", account_id, std::move(folder), uid,
                                Removal::Spam);
  co_return co_await std::move(run);
}

rt::Task<Result<void>> delete_message(MailOps ops, std::int64_t account_id, std::string folder,
                                      std::int64_t uid) {
  auto run = forget_then_remove(std::move(ops), "delete_message", account_id, std::move(folder),
                                uid, Removal::Delete);
  co_return co_await std::move(run);
}

rt::Task<Result<void>> move_to_inbox(MailOps ops, std::int64_t account_id, std::string folder,
                                     std::int64_t uid) {
  auto run = move_then_forget(std::move(ops), "move_to_inbox", account_id, std::move(folder), uid,
                              Target::Inbox);
  co_return co_await std::move(run);
}

rt::Task<Result<void>> archive_message(MailOps ops, std::int64_t account_id, std::string folder,
                                       std::int64_t uid) {
  auto run = move_then_forget(std::move(ops), "archive_message", account_id, std::move(folder), uid,
                              Target::Archive);
  co_return co_await std::move(run);
}

rt::Task<Result<BulkOutcome>> move_to_inbox_bulk(MailOps ops, std::vector<MsgRef> refs) {
  auto run = run_bulk(std::move(ops), std::move(refs), BulkKind::MoveToInbox, false);
  co_return co_await std::move(run);
}

rt::Task<Result<BulkOutcome>> mark_spam_bulk(MailOps ops, std::vector<MsgRef> refs) {
  auto run = run_bulk(std::move(ops), std::move(refs), BulkKind::Spam, false);
  co_return co_await std::move(run);
}

rt::Task<Result<BulkOutcome>> delete_bulk(MailOps ops, std::vector<MsgRef> refs) {
  auto run = run_bulk(std::move(ops), std::move(refs), BulkKind::Delete, false);
  co_return co_await std::move(run);
}

}  // namespace qd
