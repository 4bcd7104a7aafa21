#include "mail/sync/message_ops.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "lib/debug_log.hpp"
#include "mail/account/account_record.hpp"
#include "mail/account/folder_validity.hpp"
#include "mail/account/user_words.hpp"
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

// The subject of the message's stored row, to name it in an answer; empty without one.
std::string stored_subject(Db& db, std::int64_t account_id, const std::string& folder,
                           std::int64_t uid) {
  auto guard = db.lock();
  if (!guard) return {};
  auto got = guard->conn().query_column<std::string>(
      "SELECT COALESCE(subject,'') FROM messages WHERE account_id=?1 AND folder=?2 AND uid=?3",
      {account_id, folder, uid});
  return got && !got->empty() ? got->front() : std::string();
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

// A single command's message is gone from the server: its row goes and the answer says so,
// naming it by the subject its row had.
Result<void> answer_gone(Db& db, std::int64_t account_id, const std::string& folder,
                         std::int64_t uid) {
  const std::string subject = stored_subject(db, account_id, folder, uid);
  QD_TRY(forget_gone(db, account_id, folder, {uid}));
  return gone_from_server(folder, subject);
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

// A failure as the user reads it: the account, the folder and the reason in their words,
// whatever the link said (the debug log keeps the link's own text).
AppError for_user(const AppError& e, const AccountRecord& account, const std::string& folder) {
  if (e.kind != ErrorKind::Imap) return e;
  const std::string who = account_label(account);
  const auto after = [&e](std::string_view lead) -> std::optional<std::string> {
    if (e.text.rfind(lead, 0) != 0) return std::nullopt;
    return e.text.substr(lead.size());
  };
  if (imap::is_no_such_folder(e)) return folder_gone_elsewhere(folder, account);
  if (imap::is_no_such_target(e)) {
    return AppError::other("The folder to move it to does not exist on " + who + "'s server");
  }
  for (const std::string_view lead : {"cannot connect to ", "cannot resolve "}) {
    if (auto rest = after(lead)) {
      return AppError::other("Couldn't reach " + who + "'s mail server (" + *rest + ")");
    }
  }
  if (e.text == "connecting to the server timed out") {
    return AppError::other("Couldn't reach " + who + "'s mail server (no answer in time)");
  }
  if (auto rest = after("login failed: ")) {
    return AppError::other(who + "'s mail server refused the sign-in (" + *rest + ")");
  }
  // The page names the account beside a refusal; the server's reason is said as it is.
  return AppError::other(e.text);
}

bool in_ranges(const std::vector<imap::UidRange>& ranges, std::int64_t uid) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [uid](const imap::UidRange& r) { return uid >= r.first && uid <= r.second; });
}

// What became of the UIDs a server answered a command on, each once: taken, gone elsewhere
// meanwhile (the server takes a command on a UID it no longer holds as done), or left where
// they were.
struct Taken {
  std::vector<std::int64_t> done, gone, kept;  // ascending
};

// By the move's answer where it names what it took; the folder is asked again for the rest.
// A flag change (no answer) took every UID the folder still holds.
rt::Task<Result<Taken>> what_server_took(const MailOps& ops, const Addressed& a,
                                         std::vector<std::int64_t> uids,
                                         std::optional<imap::MoveAnswer> answer) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  Taken t;
  std::vector<std::int64_t> ask;
  for (const auto uid : uids) {
    if (answer && answer->told && in_ranges(answer->moved, uid)) {
      t.done.push_back(uid);
    } else {
      ask.push_back(uid);
    }
  }
  if (ask.empty()) co_return t;
  auto check = missing_on_server(ops, a, ask);
  auto missing = co_await std::move(check);
  if (!missing) co_return std::move(missing).error();
  for (const auto uid : ask) {
    const bool absent = std::binary_search(missing->begin(), missing->end(), uid);
    // Told: what it did not name it did not take. Untold: a move took what left the folder.
    if (!answer) {
      (absent ? t.gone : t.done).push_back(uid);
    } else if (answer->told) {
      (absent ? t.gone : t.kept).push_back(uid);
    } else {
      (absent ? t.done : t.kept).push_back(uid);
    }
  }
  std::sort(t.done.begin(), t.done.end());
  co_return t;
}

AppError kept_by_server(const AccountRecord& account, const std::string& folder) {
  return AppError::other(account_label(account) + "'s mail server answered but left it in " +
                         folder_label(folder));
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
  if (!missing) co_return for_user(missing.error(), a->account, folder);
  if (!missing->empty()) co_return answer_gone(*ops.db, account_id, folder, uid);
  auto op = server(a->account, ops.creds, a->folder, static_cast<std::uint32_t>(uid), ops.limits);
  auto done = co_await std::move(op);
  if (!done) co_return for_user(done.error(), a->account, folder);
  co_return update_row(*ops.db, sql, std::move(params));
}

enum class Target { Inbox, Archive };

// A single message's move the server answered: done, gone elsewhere meanwhile (its row goes
// and the answer says so) or left where it was.
rt::Task<Result<void>> settle_single(const MailOps& ops, const Addressed& a, std::int64_t uid,
                                     imap::MoveAnswer answer) {
  const std::int64_t account_id = a.account.id;
  const std::string& folder = a.folder.key;
  if (answer.told && !in_ranges(answer.moved, uid)) {
    auto ask = what_server_took(ops, a, {uid}, answer);
    auto t = co_await std::move(ask);
    if (!t) co_return for_user(t.error(), a.account, folder);
    if (!t->gone.empty()) co_return answer_gone(*ops.db, account_id, folder, uid);
    co_return kept_by_server(a.account, folder);
  }
  co_return delete_message_row(*ops.db, account_id, folder, uid);
}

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
    co_return for_user(missing.error(), a->account, folder);
  }
  if (!missing->empty()) co_return answer_gone(*ops.db, account_id, folder, uid);
  auto op =
      imap_move(a->account, ops.creds, a->folder, target == Target::Inbox ? "INBOX" : "ARCHIVE",
                {static_cast<std::uint32_t>(uid)}, ops.limits);
  auto moved = co_await std::move(op);
  if (!moved) {
    debug_log(
        log_line(command, account_id, folder, "uid", static_cast<std::size_t>(uid), moved.error()));
    co_return for_user(moved.error(), a->account, folder);
  }
  auto settle = settle_single(ops, *a, uid, std::move(*moved));
  co_return co_await std::move(settle);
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
  Result<imap::MoveAnswer> done =
      missing ? Result<imap::MoveAnswer>(imap::MoveAnswer{}) : std::move(missing).error();
  if (!done && imap::is_folder_changed(done.error())) co_return std::move(done).error();
  if (done) {
    std::vector<std::uint32_t> uids{static_cast<std::uint32_t>(uid)};
    auto op = how == Removal::Spam
                  ? imap_move_to_spam(a->account, ops.creds, a->folder, uids, ops.limits)
                  : imap_delete(a->account, ops.creds, a->folder, uids, ops.limits);
    done = co_await std::move(op);
  }
  if (!done) {
    debug_log(
        log_line(command, account_id, folder, "uid", static_cast<std::size_t>(uid), done.error()));
    co_return for_user(done.error(), a->account, folder);
  }
  auto settle = settle_single(ops, *a, uid, std::move(*done));
  co_return co_await std::move(settle);
}

enum class BulkKind { MarkRead, MoveToInbox, Spam, Delete };

// The group's server request: a move's answer, none for a flag change.
rt::Task<Result<std::optional<imap::MoveAnswer>>> group_on_server(const MailOps& ops,
                                                                  const Addressed& a,
                                                                  const Group& g, BulkKind kind,
                                                                  bool seen) {
  auto uids = server_uids(g.uids);
  if (kind == BulkKind::MarkRead) {
    auto op = imap_store_flag(a.account, ops.creds, a.folder, std::move(uids), FlagKind::Seen, seen,
                              ops.limits);
    auto set = co_await std::move(op);
    if (!set) co_return std::move(set).error();
    co_return std::optional<imap::MoveAnswer>();
  }
  auto op = kind == BulkKind::MoveToInbox
                ? imap_move(a.account, ops.creds, a.folder, "INBOX", std::move(uids), ops.limits)
            : kind == BulkKind::Spam
                ? imap_move_to_spam(a.account, ops.creds, a.folder, std::move(uids), ops.limits)
                : imap_delete(a.account, ops.creds, a.folder, std::move(uids), ops.limits);
  auto moved = co_await std::move(op);
  if (!moved) co_return std::move(moved).error();
  co_return std::optional<imap::MoveAnswer>(std::move(*moved));
}

// What became of a group the server answered: the references acted on, the UIDs its folder
// no longer holds (whose rows went), and those the server answered for but left as they were.
struct GroupDone {
  std::uint64_t done = 0;
  std::vector<std::int64_t> gone;
  std::vector<std::int64_t> kept;
  AccountRecord account;
};

// One group: its account; which of its messages the server still holds (the rows of the
// others go at once); the server for those; then the rows of what the server took, by its
// own answer, which change only then.
rt::Task<Result<GroupDone>> handle_group(const MailOps& ops, const Group& g, BulkKind kind,
                                         bool seen) {
  auto a = load_addressed(*ops.db, g.account_id, g.folder);
  if (!a) co_return std::move(a).error();
  GroupDone out;
  out.account = a->account;
  auto check = missing_on_server(ops, *a, g.uids);
  auto missing = co_await std::move(check);
  if (!missing) co_return std::move(missing).error();
  out.gone = std::move(*missing);
  if (auto forgot = forget_gone(*ops.db, g.account_id, g.folder, out.gone); !forgot) {
    co_return std::move(forgot).error();
  }
  Group there{g.account_id, g.folder, {}};
  for (const auto uid : g.uids) {
    if (!std::binary_search(out.gone.begin(), out.gone.end(), uid)) there.uids.push_back(uid);
  }
  if (there.uids.empty()) co_return out;
  auto server = group_on_server(ops, *a, there, kind, seen);
  auto answer = co_await std::move(server);
  if (!answer) co_return std::move(answer).error();
  auto ask = what_server_took(ops, *a, there.uids, std::move(*answer));
  auto taken = co_await std::move(ask);
  if (!taken) co_return std::move(taken).error();
  if (auto forgot = forget_gone(*ops.db, g.account_id, g.folder, taken->gone); !forgot) {
    co_return std::move(forgot).error();
  }
  out.gone.insert(out.gone.end(), taken->gone.begin(), taken->gone.end());
  std::sort(out.gone.begin(), out.gone.end());
  out.kept = std::move(taken->kept);
  Group took{g.account_id, g.folder, {}};
  for (const auto uid : there.uids) {
    if (std::binary_search(taken->done.begin(), taken->done.end(), uid)) took.uids.push_back(uid);
  }
  if (took.uids.empty()) co_return out;
  const std::string head =
      kind == BulkKind::MarkRead
          ? std::string("UPDATE messages SET seen=") + (seen ? "1" : "0") + " WHERE account_id="
          : std::string("DELETE FROM messages WHERE account_id=");
  auto rows = run_group_statement(*ops.db, head, took);
  if (!rows) co_return std::move(rows).error();
  out.done = took.uids.size();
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
        out.failed.push_back({g.account_id, g.folder, std::move(done->gone),
                              gone_from_server(g.folder).text, std::string(kGoneKind)});
      }
      if (!done->kept.empty()) {
        debug_log(bulk_log_line(kind, seen, g, kept_by_server(done->account, g.folder)));
        out.failed.push_back({g.account_id, g.folder, std::move(done->kept),
                              text_of(kept_by_server(done->account, g.folder)), ""});
      }
      continue;
    }
    debug_log(bulk_log_line(kind, seen, g, done.error()));
    auto account = load_addressed(*ops.db, g.account_id, g.folder);
    const AppError said =
        account ? for_user(done.error(), account->account, g.folder) : done.error();
    out.failed.push_back({g.account_id, g.folder, g.uids, text_of(said), ""});
  }
  co_return out;
}

}  // namespace

AppError gone_from_server(const std::string& folder, const std::string& subject) {
  const std::string where = "no longer in " + folder_label(folder) +
                            " on the server \xE2\x80\x94 it was moved or deleted elsewhere";
  if (subject.empty()) return AppError::gone("This message is " + where);
  return AppError::gone("\xE2\x80\x9C" + subject + "\xE2\x80\x9D is " + where);
}

AppError gone_from_server(const std::string& folder) {
  return AppError::gone("no longer in " + folder_label(folder) +
                        " on the server \xE2\x80\x94 moved or deleted elsewhere");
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
  // A folder the server no longer has is not a server away: nothing here is kept for it.
  if (!done && imap::is_no_such_folder(done.error())) {
    co_return for_user(done.error(), a->account, folder);
  }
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

rt::Task<Result<void>> store_if_on_server(MailOps ops, const char* command, std::int64_t account_id,
                                          std::string folder, std::int64_t uid, StoreStep step) {
  if (auto ok = check_message_ref(folder, uid); !ok) co_return std::move(ok).error();
  auto a = load_addressed(*ops.db, account_id, folder);
  Result<std::vector<std::int64_t>> missing = std::vector<std::int64_t>{};
  if (!a) missing = a.error();
  if (a) {
    auto check = missing_on_server(ops, *a, {uid});
    missing = co_await std::move(check);
  }
  if (missing && !missing->empty()) co_return answer_gone(*ops.db, account_id, folder, uid);
  if (!missing) {
    if (imap::is_folder_changed(missing.error())) co_return std::move(missing).error();
    if (imap::is_no_such_folder(missing.error())) {
      co_return for_user(missing.error(), a->account, folder);
    }
    debug_log(std::string(command) +
              ": stored, IMAP check failed acct=" + std::to_string(account_id) +
              " uid=" + std::to_string(uid) + ": " + text_of(missing.error()));
  }
  auto guard = ops.db->lock();
  if (!guard) co_return std::move(guard).error();
  co_return step(guard->conn());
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
