#include "mail/account/accounts.hpp"

#include "lib/text_trim.hpp"
#include "mail/account/caldav_address.hpp"
#include "mail/account/imap_session_cache.hpp"
#include "mail/account/mail_credentials.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

// Rows keyed by account id without a foreign key: SQLite reuses ids, so a later account
// would otherwise inherit them.
constexpr const char* kAccountSideTables[] = {"snoozed", "todo_hidden", "auto_drafts",
                                              "email_class", "followups"};

Result<std::int64_t> insert_account(DbHold& hold, const NewAccount& in) {
  QD_TRY(hold.ensure_locked());
  auto& c = hold.conn();
  QD_TRY(c.execute(
      "INSERT INTO accounts (name, email, auth_kind, imap_host, imap_port, smtp_host, "
      "smtp_port, secret_ref) VALUES (?1, ?2, 'password', ?3, ?4, ?5, ?6, ?7)",
      {in.name, in.email, in.imap_host, in.imap_port, in.smtp_host, in.smtp_port, in.email}));
  return c.last_insert_id();
}

// Deletes the row and its side rows in one transaction; true when the account existed.
Result<bool> delete_account_rows(sql::Connection& c, std::int64_t account_id) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  QD_TRY_ASSIGN(const std::int64_t removed,
                c.execute("DELETE FROM accounts WHERE id = ?1", {account_id}));
  if (removed > 0) {
    for (const char* table : kAccountSideTables) {
      QD_TRY(
          c.execute(std::string("DELETE FROM ") + table + " WHERE account_id = ?1", {account_id}));
    }
  }
  QD_TRY(tx.commit());
  return removed > 0;
}

}  // namespace

OJson to_json(const AccountDto& a) {
  return rec::write_record(a);
}

Result<std::vector<AccountDto>> list_accounts(sql::Connection& c) {
  return sql::query_records<AccountDto>(
      c,
      "SELECT a.id AS id, a.name AS name, a.email AS email, a.imap_host AS imap_host, "
      "COALESCE(a.imap_port,993) AS imap_port, 0 AS unread FROM accounts a ORDER BY a.id");
}

Result<std::int64_t> add_account(DbHold hold, CredentialStore& creds, const NewAccount& input) {
  // The address names the password's entry: one the credential store would read differently
  // (cut at a NUL) could reach another account's entry.
  if (has_control_character(input.email)) return AppError::other(kAddressControlCharacterText);
  // An address that already has an account must keep that account's password: refuse
  // before the credential store is touched, with the store's own text.
  QD_TRY(hold.ensure_locked());
  QD_TRY_ASSIGN(const bool taken,
                hold.conn().query_scalar<bool>(
                    "SELECT EXISTS(SELECT 1 FROM accounts WHERE email = ?1)", {input.email}));
  if (taken) return AppError::db(kDuplicateAccountText);
  hold.unlock();

  QD_TRY(keyring_set_password(creds, input.email, input.password));
  auto id = insert_account(hold, input);
  if (!id) {
    // No row refers to the entry just written.
    hold.unlock();
    (void)keyring_delete_password(creds, input.email);
  }
  return id;
}

Result<void> update_account(DbHold hold, CredentialStore& creds, std::int64_t account_id,
                            const UpdateAccount& input) {
  QD_TRY(check_caldav_address(input.caldav_url));
  QD_TRY(hold.ensure_locked());
  QD_TRY_ASSIGN(
      const std::string user,
      hold.conn().query_scalar<std::string>(
          "SELECT COALESCE(secret_ref, email) FROM accounts WHERE id = ?1", {account_id}));
  hold.unlock();

  if (input.password && !input.password->empty()) {
    QD_TRY(keyring_set_password(creds, user, *input.password));
  }
  if (input.caldav_pass && !input.caldav_pass->empty()) {
    QD_TRY(keyring_set_password(creds, caldav_secret_user(account_id), *input.caldav_pass));
  }

  QD_TRY(hold.relock());
  QD_TRY(hold.conn().execute(
      "UPDATE accounts SET name=?1, imap_host=?2, imap_port=?3, smtp_host=?4, smtp_port=?5, "
      "caldav_url=?6, caldav_user=?7 WHERE id=?8",
      {input.name, input.imap_host, input.imap_port, input.smtp_host, input.smtp_port,
       trim_unicode_white_space(input.caldav_url), trim_unicode_white_space(input.caldav_user),
       account_id}));
  hold.unlock();
  evict_imap_session(account_id);
  return {};
}

Result<void> delete_account(DbHold hold, CredentialStore& creds, std::int64_t account_id) {
  QD_TRY(hold.ensure_locked());
  // A NULL secret_ref means the password lives under the address, as every reader assumes.
  std::optional<std::string> user;
  if (auto r = hold.conn().query_scalar<std::string>(
          "SELECT COALESCE(secret_ref, email) FROM accounts WHERE id = ?1", {account_id})) {
    user = std::move(*r);
  }
  QD_TRY_ASSIGN(const bool existed, delete_account_rows(hold.conn(), account_id));
  hold.unlock();

  // Both entries are tried; the account is gone either way, and the answer says so when a
  // password stays behind.
  Result<void> removed;
  if (user) removed = keyring_delete_password(creds, *user);
  if (existed) {
    auto caldav = keyring_delete_password(creds, caldav_secret_user(account_id));
    if (removed && !caldav) removed = std::move(caldav);
  }
  evict_imap_session(account_id);
  if (!removed)
    return AppError::keyring(
        "the account was deleted, but its password could not be removed from the credential "
        "store: " +
        removed.error().text);
  return {};
}

}  // namespace qd
