/*
 * Gives the id of a stored message for a lead's reply or bounce report, bringing the message in
 * from the server when the store lacks it. Both entry points differ only in the lookup and the
 * status they hand to open_found. That asks the database first through locate, and connects only
 * when no stored message exists but a found one is on record. fetch_into_store then writes the
 * header, and the new row's id is the answer.
 */
#include "outreach/found_mail_open.hpp"

#include <functional>

#include "mail/account/folder_roles.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/sync/envelope_record.hpp"
#include "outreach/sequences.hpp"

namespace qd {

namespace {

// The stored message, looked up on the locked connection.
using StoredLookup = std::function<Result<std::optional<std::int64_t>>(sql::Connection&)>;

// At most one of `stored` and `found` is set; `account` is loaded only along with `found` and is
// otherwise a default record.
struct Located {
  std::optional<std::int64_t> stored;
  std::optional<FoundMailRef> found;
  AccountRecord account;
};

// The database lock ends with this call, so none of it is held while open_found talks to the
// server. A stored message wins, and the found one is then not looked up at all.
Result<Located> locate(Db& db, const StoredLookup& stored, const std::string& email,
                       std::string_view status) {
  auto g = db.lock();
  if (!g) return std::move(g).error();
  Located out;
  QD_TRY_ASSIGN(out.stored, stored(g->conn()));
  if (out.stored) return out;
  QD_TRY_ASSIGN(out.found, found_mail_of(g->conn(), email, status));
  if (out.found) {
    QD_TRY_ASSIGN(out.account, load_account(g->conn(), out.found->account_id));
  }
  return out;
}

// The id is read back by account, folder and uid under the same lock as the write, which works
// whether the upsert inserted a row or updated one.
Result<std::int64_t> store_header(Db& db, std::int64_t account_id, const std::string& key,
                                  const HeaderRecord& r) {
  auto g = db.lock();
  if (!g) return std::move(g).error();
  QD_TRY(upsert_header(g->conn(), account_id, key, r, FlagRefresh::AllThree));
  return g->conn().query_scalar<std::int64_t>(
      "SELECT id FROM messages WHERE account_id=?1 AND folder=?2 AND uid=?3",
      {account_id, key, r.uid});
}

AppError gone_from(const std::string& folder) {
  return AppError::gone("The message is no longer in “" + folder +
                        "” on the server — moved or deleted elsewhere");
}

// Fetches the message's header from its folder and stores it under the folder's key.
rt::Task<Result<std::int64_t>> fetch_into_store(std::shared_ptr<Db> db, imap::Client& client,
                                                const AccountRecord& account,
                                                const FoundMailRef& ref) {
  auto list = client.list_folders();
  auto folders = co_await std::move(list);
  if (!folders) co_return std::move(folders).error();
  // The row is filed under the store's key for the folder, which needs the server's listing, while
  // the fetch below uses the server's own folder name.
  const std::string key = store_folder_key(*folders, ref.folder);
  std::optional<std::uint32_t> validity;
  // A UID means something only under its UIDVALIDITY. With a recorded value a renumbered folder
  // gives an error instead of another message; 0 means none was recorded, and the fetch goes
  // without the check.
  if (ref.uid_validity > 0) validity = static_cast<std::uint32_t>(ref.uid_validity);
  auto fetch = client.uid_fetch(ref.folder, {static_cast<std::uint32_t>(ref.uid)},
                                imap::FetchWhat::Headers, validity);
  auto got = co_await std::move(fetch);
  if (!got && (imap::is_folder_changed(got.error()) || imap::is_no_such_folder(got.error())))
    co_return gone_from(ref.folder);
  if (!got) co_return std::move(got).error();
  // A successful fetch with no rows means the folder is still there but the UID is not.
  if (got->empty()) co_return gone_from(ref.folder);
  co_return store_header(*db, account.id, key, envelope_to_record(got->front()));
}

// `status` is a view, so its text must outlive the task; both callers pass literals.
rt::Task<Result<std::optional<std::int64_t>>> open_found(std::shared_ptr<Db> db,
                                                         std::shared_ptr<CredentialStore> creds,
                                                         StoredLookup stored, std::string email,
                                                         std::string_view status,
                                                         imap::ClientLimits limits) {
  auto where = locate(*db, stored, email, status);
  if (!where) co_return std::move(where).error();
  if (where->stored || !where->found) co_return where->stored;
  auto connect = build_imap_backend(where->account, std::move(creds), limits);
  auto client = co_await std::move(connect);
  if (!client) co_return std::move(client).error();
  auto store = fetch_into_store(db, **client, where->account, *where->found);
  auto id = co_await std::move(store);
  // Logs out before looking at `id`, so a failed fetch also ends its session.
  auto logout = (*client)->logout();
  co_await std::move(logout);
  if (!id) co_return std::move(id).error();
  co_return std::optional<std::int64_t>(*id);
}

}  // namespace

rt::Task<Result<std::optional<std::int64_t>>> open_lead_reply(
    std::shared_ptr<Db> db, std::shared_ptr<CredentialStore> creds, std::string email,
    imap::ClientLimits limits) {
  // The lambda holds its own copy of the address, because `email` itself is moved into open_found.
  StoredLookup stored = [email](sql::Connection& c) { return find_lead_reply(c, email); };
  return open_found(std::move(db), std::move(creds), std::move(stored), std::move(email), "replied",
                    limits);
}

rt::Task<Result<std::optional<std::int64_t>>> open_bounce_report(
    std::shared_ptr<Db> db, std::shared_ptr<CredentialStore> creds, std::string email,
    std::int64_t since, imap::ClientLimits limits) {
  StoredLookup stored = [email, since](sql::Connection& c) {
    return find_bounce_message(c, email, since);
  };
  return open_found(std::move(db), std::move(creds), std::move(stored), std::move(email), "bounced",
                    limits);
}

}  // namespace qd
