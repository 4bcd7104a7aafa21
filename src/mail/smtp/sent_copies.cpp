/*
 * Keeps a copy of a sent message in the sent_copies table until it is filed in the account's Sent
 * folder over IMAP. A try opens that folder, looks for the Message-ID, appends the message if it
 * is absent, and is then settled: the row is deleted or given a later next_try_at. A new copy can
 * be tried at once, and a periodic pass takes whatever is due. The next_try_at column doubles as a
 * lease that keeps a running try's row from falling due. A copy that failed is shown in SENT
 * through a messages row whose uid is the negated copy id.
 */
#include "mail/smtp/sent_copies.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <map>
#include <vector>

#include "lib/debug_log.hpp"
#include "lib/text_trim.hpp"
#include "mail/account/folder_roles.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/content/message_content.hpp"
#include "mail/mime/gmime_handle.hpp"
#include "mail/mime/header_recipients.hpp"
#include "mail/mime/message_body.hpp"
#include "mail/mime/mime_walk.hpp"
#include "mail/smtp/smtp_send.hpp"
#include "mail/sync/envelope_record.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

std::string head_of(const std::string& raw) {
  // Cuts after the blank line that ends the headers, so the parser never sees the body; without a
  // blank line the whole text counts as headers.
  std::size_t end = raw.find("\r\n\r\n");
  end = end == std::string::npos ? raw.size() : end + 4;
  return raw.substr(0, end);
}

// A field stays empty when its header is missing or the message cannot be parsed.
struct HeadFields {
  std::string message_id, subject, date;
};

HeadFields head_fields(const std::string& raw) {
  ensure_gmime();
  const std::string head = head_of(raw);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(head.data(), head.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> m(g_mime_parser_construct_message(parser.get(), nullptr));
  HeadFields out;
  if (!m) return out;
  auto header = [&m](const char* name) {
    const char* v = g_mime_object_get_header(GMIME_OBJECT(m.get()), name);
    return v ? trim_unicode_white_space(v) : std::string();
  };
  // Taken as header text, so angle brackets stay; this same string is stored with the copy and
  // searched for on the server.
  out.message_id = header("Message-ID");
  out.date = header("Date");
  if (const char* s = g_mime_message_get_subject(m.get())) out.subject = s;
  return out;
}

std::string blob_text(const sql::Blob& b) {
  return std::string(b.begin(), b.end());
}

// One sent_copies row; raw is filled only when it was asked for, and tries counts the failed tries
// settled so far.
struct KeptRow {
  std::int64_t account_id = 0;
  std::string message_id;
  std::string raw;
  std::int64_t tries = 0;
  std::int64_t created_at = 0;
};

// Keeps three outcomes apart: an error, an empty optional when no row has this id, and the row.
// The raw column comes last in the query, so the other column positions are the same with and
// without it.
Result<std::optional<KeptRow>> read_kept(sql::Connection& c, std::int64_t id, bool with_raw) {
  auto rows = c.query_map(
      with_raw
          ? "SELECT account_id, message_id, tries, created_at, raw FROM sent_copies WHERE id=?1"
          : "SELECT account_id, message_id, tries, created_at FROM sent_copies WHERE id=?1",
      {id}, [with_raw](const sql::Row& r) -> Result<KeptRow> {
        KeptRow k;
        QD_TRY_ASSIGN(k.account_id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(k.message_id, r.get<std::string>(1));
        QD_TRY_ASSIGN(k.tries, r.get<std::int64_t>(2));
        QD_TRY_ASSIGN(k.created_at, r.get<std::int64_t>(3));
        if (with_raw) {
          QD_TRY_ASSIGN(auto raw, r.get<sql::Blob>(4));
          k.raw = blob_text(raw);
        }
        return k;
      });
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<KeptRow>();
  return std::optional<KeptRow>(std::move(rows->front()));
}

std::string copy_name(std::int64_t account_id, const std::string& message_id) {
  return "sent copy of " + (message_id.empty() ? std::string("a message") : message_id) +
         " (account " + std::to_string(account_id) + ")";
}

// The oldest copies go while the table is past a bound; `keep` is never dropped.
void drop_past_bounds(sql::Connection& c, std::int64_t keep) {
  for (;;) {
    // Counted afresh in each round, since each round deletes one row.
    auto totals =
        c.query_row("SELECT COUNT(*), COALESCE(SUM(length(raw)), 0) FROM sent_copies", {},
                    [](const sql::Row& r) -> Result<std::pair<std::int64_t, std::int64_t>> {
                      QD_TRY_ASSIGN(auto n, r.get<std::int64_t>(0));
                      QD_TRY_ASSIGN(auto bytes, r.get<std::int64_t>(1));
                      return std::pair{n, bytes};
                    });
    if (!totals) return;
    if (totals->first <= kSentCopyMaxRows && totals->second <= kSentCopyMaxBytes) return;
    auto oldest = c.query_map(
        "SELECT id, account_id, message_id FROM sent_copies WHERE id <> ?1 ORDER BY id LIMIT 1",
        {keep}, [](const sql::Row& r) -> Result<std::pair<std::int64_t, std::string>> {
          QD_TRY_ASSIGN(auto id, r.get<std::int64_t>(0));
          QD_TRY_ASSIGN(auto account, r.get<std::int64_t>(1));
          QD_TRY_ASSIGN(auto mid, r.get<std::string>(2));
          return std::pair{id, copy_name(account, mid)};
        });
    // When `keep` is the only row left the loop ends, even if that one message is larger than the
    // byte bound. A database error also ends it and leaves the remaining copies in place.
    if (!oldest || oldest->empty()) return;
    if (!c.execute("DELETE FROM sent_copies WHERE id=?1", {oldest->front().first})) return;
    debug_log("sent copies: too many waiting; dropped the oldest, " + oldest->front().second);
  }
}

// The stand-in that shows a waiting copy in SENT, unless the folder already shows that
// message (its stand-in, or the server's copy a synchronisation brought).
void write_stand_in(Db& db, std::int64_t id) {
  std::optional<KeptRow> kept;
  {
    // The lock covers only the checks and the read; parsing the message comes after it is
    // released.
    auto guard = db_lock(db);
    if (!guard) return;
    // Read without the message bytes first, as the check below often makes them unnecessary.
    auto row = read_kept(guard->conn(), id, false);
    if (!row || !*row) return;
    // IMAP uids are positive, so the negated id cannot meet a real one: copy 7 is shown as uid -7.
    // The test for '' stops messages without a Message-ID from matching one another.
    auto shown = guard->conn().query_scalar<std::int64_t>(
        "SELECT COUNT(*) FROM messages WHERE account_id=?1 AND folder='SENT' AND (uid=?2 OR "
        "(?3 <> '' AND message_id=?3))",
        {(*row)->account_id, -id, (*row)->message_id});
    if (!shown || *shown > 0) return;
    auto with_raw = read_kept(guard->conn(), id, true);
    if (!with_raw || !*with_raw) return;
    kept = std::move(**with_raw);
  }
  const HeadFields head = head_fields(kept->raw);
  auto parsed = parse_mime_message(kept->raw);
  if (!parsed) return;
  const MessageBody body = message_body_of(*parsed);
  HeaderRecord r;
  r.uid = -id;
  r.message_id = kept->message_id;
  r.subject = head.subject;
  r.seen = true;
  r.has_attach = body.has_attach;
  // A Date header that is missing or unreadable is replaced by the time the copy was stored.
  r.date_ts = parse_mail_date(head.date).value_or(kept->created_at);
  const auto to = header_recipients(kept->raw);
  if (!to.empty()) r.to_addrs = to.front();
  std::int64_t row_id = 0;
  {
    // The lock is taken again after parsing. If the account cannot be loaded by now, nothing is
    // written.
    auto guard = db_lock(db);
    if (!guard) return;
    auto& c = guard->conn();
    auto account = load_account(c, kept->account_id);
    if (!account) return;
    r.from_addr = account->email;
    if (!account->name.empty()) r.from_name = account->name;
    if (!upsert_header(c, kept->account_id, "SENT", r, FlagRefresh::SeenOnly)) return;
    // The body is stored under the messages table's own id, which the upsert does not give back
    // here, so it is looked up by uid.
    auto got = c.query_scalar<std::int64_t>(
        "SELECT id FROM messages WHERE account_id=?1 AND folder='SENT' AND uid=?2",
        {kept->account_id, -id});
    if (!got) return;
    row_id = *got;
  }
  (void)store_message_body(db, row_id, body);
}

// Claims the due rows (the lease marks them taken) and gives them by account.
std::map<std::int64_t, std::vector<std::int64_t>> claim_due(Db& db, std::int64_t now) {
  std::map<std::int64_t, std::vector<std::int64_t>> out;
  auto guard = db_lock(db);
  if (!guard) return out;
  auto& c = guard->conn();
  auto due = c.query_map_skipping(
      "SELECT id, account_id FROM sent_copies WHERE next_try_at <= ?1 ORDER BY id LIMIT ?2",
      {now, kSentCopiesPerPass},
      [](const sql::Row& r) -> Result<std::pair<std::int64_t, std::int64_t>> {
        QD_TRY_ASSIGN(auto id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(auto account, r.get<std::int64_t>(1));
        return std::pair{id, account};
      });
  for (const auto& [id, account] : due) {
    // The due condition is repeated in the update, so a row counts as claimed only if this
    // statement changed it. Should the try never be settled, the row falls due again once the
    // lease has run out.
    auto claimed =
        c.execute("UPDATE sent_copies SET next_try_at=?2 WHERE id=?1 AND next_try_at <= ?3",
                  {id, std::int64_t{now + kSentCopyTryLease}, now});
    if (claimed && *claimed == 1) out[account].push_back(id);
  }
  return out;
}

// Nothing when the row is gone or cannot be read; message_id is written only on success.
std::optional<std::string> kept_raw(Db& db, std::int64_t id, std::string* message_id) {
  auto guard = db_lock(db);
  if (!guard) return std::nullopt;
  auto row = read_kept(guard->conn(), id, true);
  if (!row || !*row) return std::nullopt;
  *message_id = (*row)->message_id;
  return std::move((*row)->raw);
}

}  // namespace

std::int64_t sent_copy_retry_wait(const SentCopyRetry& retry, std::int64_t tries) {
  const std::int64_t longest = retry.longest.count();
  std::int64_t wait = retry.first.count();
  // With first 60 and longest 1000, tries 1, 2 and 5 wait 60, 120 and 960; try 6 doubles to 1920
  // and is cut to 1000. Stopping at `longest` also keeps a high count from overflowing.
  for (std::int64_t i = 1; i < tries && wait < longest; ++i) wait *= 2;
  return std::min(wait, longest);
}

// On success the caller holds an open session and has to log it out; when the Sent folder cannot
// be found, that is done here before the error is returned.
rt::Task<Result<std::pair<std::shared_ptr<imap::Client>, std::string>>> open_sent_folder(
    AccountRecord account, std::shared_ptr<CredentialStore> creds, imap::ClientLimits limits) {
  auto connect = build_imap_backend(std::move(account), std::move(creds), limits);
  auto client = co_await std::move(connect);
  if (!client) co_return std::move(client).error();
  auto find = find_sent_folder(**client);
  auto folder = co_await std::move(find);
  if (!folder) {
    auto logout = (*client)->logout();
    co_await std::move(logout);
    co_return std::move(folder).error();
  }
  co_return std::pair{std::move(*client), std::move(*folder)};
}

// Empty when the message has no Message-ID or cannot be parsed; file_copy_on then appends without
// searching.
std::string sent_message_id(const std::string& raw) {
  return head_fields(raw).message_id;
}

Result<std::int64_t> keep_sent_copy(Db& db, std::int64_t account_id, const std::string& raw,
                                    std::int64_t now) {
  // Parsed before the lock is taken, so other users of the database do not wait for it.
  const std::string message_id = sent_message_id(raw);
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  auto& c = guard.conn();
  // The row starts with a lease, so the periodic pass leaves it alone while an immediate try runs,
  // and picks it up later if that try never settles it.
  QD_TRY(c.execute(
      "INSERT INTO sent_copies (account_id, message_id, raw, next_try_at, created_at) VALUES "
      "(?1, ?2, ?3, ?4, ?5)",
      {account_id, message_id, sql::Blob(raw.begin(), raw.end()), now + kSentCopyTryLease, now}));
  const std::int64_t id = c.last_insert_id();
  // Runs after the insert, so that the new copy counts toward the bounds.
  drop_past_bounds(c, id);
  return id;
}

rt::Task<Result<void>> file_copy_on(imap::Client& client, const std::string& sent_folder,
                                    const std::string& message_id, const std::string& raw) {
  // Searching first makes a try repeatable: if an earlier append reached the server but its answer
  // was lost, the message is found and not added twice.
  if (!message_id.empty()) {
    imap::SearchQuery q;
    q.header.emplace_back("Message-ID", message_id);
    auto search = client.uid_search(sent_folder, std::move(q));
    auto found = co_await std::move(search);
    // A failed search ends the try, as appending blindly could file a duplicate.
    if (!found) co_return std::move(found).error();
    if (!found->empty()) co_return Result<void>{};
  }
  // Seen: one's own sent mail is not news on the other devices.
  auto append = client.append(sent_folder, raw, {imap::Flag::Seen});
  co_return co_await std::move(append);
}

// Ends a try. Success deletes the kept row and leaves any SENT row with the negated uid alone;
// failure counts the try and sets the next one, or gives the copy up once it is too old.
void settle_sent_copy(Db& db, std::int64_t id, const Result<void>& outcome, std::int64_t now,
                      const SentCopyRetry& retry) {
  if (outcome) {
    if (auto guard = db_lock(db))
      (void)guard->conn().execute("DELETE FROM sent_copies WHERE id=?1", {id});
    return;
  }
  const std::string error = outcome.error().text;
  {
    auto guard = db_lock(db);
    if (!guard) return;
    auto& c = guard->conn();
    auto row = read_kept(c, id, false);
    // A row dropped while the try ran has nothing left to update, and no SENT row is written for
    // it.
    if (!row || !*row) return;
    const KeptRow& k = **row;
    const std::int64_t tries = k.tries + 1;
    const std::string name = copy_name(k.account_id, k.message_id);
    // Age decides, not the number of tries. After this delete, write_stand_in finds no row and
    // does nothing.
    if (now - k.created_at >= kSentCopyMaxAge) {
      (void)c.execute("DELETE FROM sent_copies WHERE id=?1", {id});
      debug_log("sent copies: gave up filing the " + name + " in Sent after " +
                std::to_string(tries) + " tries: " + error);
    } else {
      (void)c.execute("UPDATE sent_copies SET tries=?2, last_error=?3, next_try_at=?4 WHERE id=?1",
                      {id, tries, error, now + sent_copy_retry_wait(retry, tries)});
      // Only the first failure is logged; later ones are recorded in last_error.
      if (tries == 1)
        debug_log("sent copies: the " + name + " waits to be filed in Sent: " + error);
    }
  }
  // Called after the block above has released the lock, because write_stand_in takes the lock
  // itself.
  write_stand_in(db, id);
}

// Starts one try and returns without waiting for it; the outcome shows only in the database.
void file_kept_copy_now(std::shared_ptr<Db> db, AccountRecord account, std::int64_t id,
                        std::shared_ptr<const std::string> raw,
                        std::shared_ptr<CredentialStore> creds, Clock clock,
                        imap::ClientLimits limits) {
  // The lambda captures nothing on purpose: it is gone when this function returns, while the
  // coroutine runs on. Passed as parameters, the values live in the coroutine's own frame.
  auto attempt = [](std::shared_ptr<Db> db, AccountRecord a, std::int64_t id,
                    std::shared_ptr<const std::string> raw, std::shared_ptr<CredentialStore> c,
                    Clock clock, imap::ClientLimits limits) -> rt::Task<void> {
    // `c` is let go only after the last step: whoever shares the store can tell from its
    // references that no try is still running.
    const std::string message_id = sent_message_id(*raw);
    auto open = open_sent_folder(std::move(a), c, limits);
    auto sent = co_await std::move(open);
    Result<void> outcome = ok_void();
    if (!sent) {
      outcome = std::move(sent).error();
    } else {
      auto file = file_copy_on(*sent->first, sent->second, message_id, *raw);
      outcome = co_await std::move(file);
      auto logout = sent->first->logout();
      co_await std::move(logout);
    }
    // A copy that failed is due at the worker's next pass.
    auto settle = [db, id, outcome, now = clock.now_unix()] {
      // Both waits are zero, so sent_copy_retry_wait gives 0 and next_try_at becomes `now`.
      settle_sent_copy(*db, id, outcome, now, SentCopyRetry{{}, {}});
    };
    // Settling is synchronous database work and may parse the whole message, so it goes through
    // rt::blocking.
    co_await rt::blocking(std::move(settle));
  };
  rt::spawn(attempt(std::move(db), std::move(account), id, std::move(raw), std::move(creds),
                    std::move(clock), limits));
}

// Brings forward the waiting copies of one account. Requiring tries > 0 leaves out a copy whose
// first try is not settled yet, as its lease may cover a try still running.
void copies_due_now(Db& db, std::int64_t account_id, std::int64_t now) {
  auto guard = db_lock(db);
  if (!guard) return;
  (void)guard->conn().execute(
      "UPDATE sent_copies SET next_try_at=?2 WHERE account_id=?1 AND tries > 0 AND "
      "next_try_at > ?2",
      {account_id, now});
}

// Makes one pass over the due copies and returns how many were filed or found already there. The
// claims are grouped by account, so one session serves all of an account's copies.
rt::Task<std::size_t> file_due_sent_copies(TaskContext ctx, SentCopyRetry retry,
                                           imap::ClientLimits limits) {
  std::size_t landed = 0;
  if (!ctx.db) co_return landed;
  std::shared_ptr<Db> db = ctx.db;
  const auto claimed = claim_due(*db, ctx.clock.now_unix());
  for (const auto& [account_id, ids] : claimed) {
    // A starting value only; both branches below replace it.
    Result<AccountRecord> account = AppError::db("poisoned");
    if (auto guard = db_lock(*db)) {
      account = load_account(guard->conn(), account_id);
    } else {
      account = std::move(guard).error();
    }
    std::optional<std::pair<std::shared_ptr<imap::Client>, std::string>> sent;
    // Once this holds an error, the account's remaining copies are settled with it and no further
    // network try is made.
    Result<void> account_failure = ok_void();
    if (!account) {
      account_failure = std::move(account).error();
    } else if (!sent_copy_wanted(*account)) {
      // The server files its own copies now; nothing of ours is to go there.
      for (std::int64_t id : ids) settle_sent_copy(*db, id, ok_void(), 0, retry);
      // Those rows were settled as successes, which deletes them, but they do not count as landed.
      continue;
    } else {
      auto open = open_sent_folder(*account, ctx.credentials, limits);
      auto opened = co_await std::move(open);
      if (opened) {
        sent = std::move(*opened);
      } else {
        account_failure = std::move(opened).error();
      }
    }
    for (std::int64_t id : ids) {
      Result<void> outcome = account_failure;
      // True means no failure so far, since a Result tests true when it is ok; only then is `sent`
      // certain to hold a session.
      if (account_failure) {
        std::string message_id;
        // Messages are loaded one at a time, just before use, so a pass never holds all of its
        // copies in memory.
        auto raw = kept_raw(*db, id, &message_id);
        if (!raw) continue;  // dropped meanwhile
        auto file = file_copy_on(*sent->first, sent->second, message_id, *raw);
        outcome = co_await std::move(file);
        // A lost connection fails the account's other copies of this pass without a word.
        if (!outcome && sent->first->broken()) account_failure = outcome;
      }
      if (outcome) ++landed;
      // The clock is read after the try, so the wait for the next one starts when this one ended.
      auto settle = [db, id, outcome, now = ctx.clock.now_unix(), retry] {
        settle_sent_copy(*db, id, outcome, now, retry);
      };
      co_await rt::blocking(std::move(settle));
    }
    // Empty when the account could not be loaded or its folder not opened, and then there is no
    // session to close.
    if (sent) {
      auto logout = sent->first->logout();
      co_await std::move(logout);
    }
  }
  co_return landed;
}

}  // namespace qd
