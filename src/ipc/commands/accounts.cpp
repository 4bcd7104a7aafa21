// The account and signature commands: each argument struct beside its body.
#include "mail/account/accounts.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "mail/account/signatures.hpp"
#include "messages/account_counts.hpp"

namespace qd::ipc {

namespace {

// Registers the account and signature commands, each a name with a body that turns one call into
// mail room calls. A body gets the Invocation and, where the command takes arguments, a struct
// filled by the keys in its args() tuple. Commands that add, delete or update an account first
// fetch the credential store and then pass inv.hold() on; the others work through inv.conn(). A
// failed step returns its error from the body at once.
template <class T>
OJson json_list(const std::vector<T>& items) {
  OJson out = OJson::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

struct UpdateAccountArgs {
  std::int64_t account_id = 0;
  UpdateAccount input;
  static constexpr auto args() {
    // The string is the key the caller sends and the pointer is the member it fills, so a member
    // can be renamed freely, but a changed key breaks callers.
    return std::tuple{arg("accountId", &UpdateAccountArgs::account_id),
                      arg("input", &UpdateAccountArgs::input)};
  }
};

}  // namespace

void bind_account_commands(BodyRegistry& r) {
  r.sync("list_accounts", [](Invocation& inv) -> Result<std::vector<AccountDto>> {
    QD_TRY_ASSIGN(auto accounts, list_accounts(inv.conn()));
    // The counts are read once and looked up by account id for each row, not queried per account.
    // If this read fails the whole command fails, so no list goes out without its unread figures.
    QD_TRY_ASSIGN(const auto counts, account_counts(inv.conn()));
    for (auto& a : accounts) a.unread = unread_of(counts, a.id);
    return accounts;
  });
  r.sync<Input<NewAccount>>(
      "add_account", [](Invocation& inv, const Input<NewAccount>& a) -> Result<std::int64_t> {
        QD_TRY_ASSIGN(CredentialStore * creds, inv.credential_store());
        return add_account(inv.hold(), *creds, a.input);
      });
  r.sync<ByAccount>("delete_account", [](Invocation& inv, const ByAccount& a) -> Result<void> {
    QD_TRY_ASSIGN(CredentialStore * creds, inv.credential_store());
    QD_TRY(delete_account(inv.hold(), *creds, a.account_id));
    return {};
  });
  r.sync<ByAccount>("get_account", [](Invocation& inv, const ByAccount& a) {
    return get_account(inv.conn(), a.account_id);
  });
  r.sync<UpdateAccountArgs>("update_account",
                            [](Invocation& inv, const UpdateAccountArgs& a) -> Result<void> {
                              // Fetched first: without a credential store the command ends here,
                              // before update_account has run.
                              QD_TRY_ASSIGN(CredentialStore * creds, inv.credential_store());
                              QD_TRY(update_account(inv.hold(), *creds, a.account_id, a.input));
                              return {};
                            });
  r.sync("list_signatures", [](Invocation& inv) { return list_signatures(inv.conn()); });
  r.sync<Input<SaveSignature>>("save_signature",
                               [](Invocation& inv, const Input<SaveSignature>& a) {
                                 return save_signature(inv.conn(), a.input);
                               });
  r.sync<ById>("delete_signature", [](Invocation& inv, const ById& a) -> Result<void> {
    QD_TRY(delete_signature(inv.conn(), a.id));
    return {};
  });
}

}  // namespace qd::ipc
