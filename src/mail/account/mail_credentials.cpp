#include "mail/account/mail_credentials.hpp"

namespace qd {

std::string caldav_secret_user(std::int64_t account_id) {
  return "caldav-" + std::to_string(account_id);
}

Result<std::string> keyring_get_password(CredentialStore& store, std::string_view user) {
  auto got = store.get(kMailCredentialService, user);
  if (!got) return std::move(got).error();
  if (!*got) return missing_entry_error();
  return std::move(**got);
}

rt::Task<Result<std::string>> keyring_get_password_async(std::shared_ptr<CredentialStore> store,
                                                         std::string user) {
  auto read = [store, user] { return keyring_get_password(*store, user); };
  Result<std::string> r = co_await rt::blocking(std::move(read));
  co_return r;
}

Result<void> keyring_set_password(CredentialStore& store, std::string_view user,
                                  std::string_view password) {
  return store.set(kMailCredentialService, user, password);
}

Result<void> keyring_delete_password(CredentialStore& store, std::string_view user) {
  auto removed = store.remove(kMailCredentialService, user);
  if (!removed) return std::move(removed).error();
  return {};
}

}  // namespace qd
