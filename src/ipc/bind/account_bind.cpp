/*
 * Connects the account and signature command names to the functions that do the work, passing them
 * decoded arguments and turning their results into JSON. Commands that change an account fetch the
 * credential store first and hand it on with the invocation; the reads and the signature commands
 * need just the database connection. A failed step ends the body with its error, otherwise the
 * reply is a list, a record, an id or null.
 */
#include "ipc/accounts/account_commands.hpp"
#include "ipc/accounts/signature_commands.hpp"
#include "ipc/bind_all.hpp"

namespace qd::ipc {

namespace {

template <class T>
OJson json_list(const std::vector<T>& items) {
  // Starts as an explicit array because a default JSON value is null: with no items the reply must
  // still be [].
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// The returned pointer is borrowed from the app, which keeps ownership. A missing app and a
// missing store give the same keyring error, so callers can use a successful result without a null
// check.
Result<CredentialStore*> credentials_of(Invocation& inv) {
  if (!inv.app || !inv.app->credentials) {
    return AppError::keyring("the credential store is not available");
  }
  return inv.app->credentials.get();
}

}  // namespace

void bind_account_commands(BodyRegistry& r) {
  r.sync("list_accounts", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto accounts, list_accounts(inv.conn()));
    return json_list(accounts);
  });
  r.sync("add_account", [](Invocation& inv) -> Result<OJson> {
    // Fetched before the record is read, so without a store add_account is not called at all.
    QD_TRY_ASSIGN(CredentialStore * creds, credentials_of(inv));
    QD_TRY_ASSIGN(const std::int64_t id,
                  add_account(inv, *creds, inv.args.record<NewAccount>("input")));
    return OJson(id);
  });
  r.sync("delete_account", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(CredentialStore * creds, credentials_of(inv));
    QD_TRY(delete_account(inv, *creds, inv.args.i64("accountId")));
    return OJson(nullptr);
  });
  r.sync("get_account", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto account, get_account(inv.conn(), inv.args.i64("accountId")));
    return to_json(account);
  });
  r.sync("update_account", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(CredentialStore * creds, credentials_of(inv));
    QD_TRY(update_account(inv, *creds, inv.args.i64("accountId"),
                          inv.args.record<UpdateAccount>("input")));
    return OJson(nullptr);
  });
  r.sync("list_signatures", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto signatures, list_signatures(inv.conn()));
    return json_list(signatures);
  });
  r.sync("save_signature", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(const std::int64_t id,
                  save_signature(inv.conn(), inv.args.record<SaveSignature>("input")));
    return OJson(id);
  });
  r.sync("delete_signature", [](Invocation& inv) -> Result<OJson> {
    QD_TRY(delete_signature(inv.conn(), inv.args.i64("id")));
    return OJson(nullptr);
  });
}

}  // namespace qd::ipc
