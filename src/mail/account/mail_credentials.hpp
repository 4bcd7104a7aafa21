#pragma once
// Mail passwords in the credential store: service "DuriDeda", user name = the account's
// secret_ref (its address unless set otherwise). The same service holds the CalDAV
// passwords ("caldav-{account id}") and a connection test's temporary entry.
#include <memory>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "platform/credentials.hpp"

namespace qd {

inline constexpr const char* kMailCredentialService = "DuriDeda";

// "caldav-{id}": the user name of an account's CalDAV password.
std::string caldav_secret_user(std::int64_t account_id);

// The password; an absent entry is Keyring("No matching entry found in secure storage").
// Blocks: never call it while holding the store lock.
Result<std::string> keyring_get_password(CredentialStore& store, std::string_view user);

// The same read on the blocking pool, for tasks of the run time.
rt::Task<Result<std::string>> keyring_get_password_async(std::shared_ptr<CredentialStore> store,
                                                         std::string user);

// Stores the password, replacing an earlier one.
Result<void> keyring_set_password(CredentialStore& store, std::string_view user,
                                  std::string_view password);

// Removes the entry; an absent entry counts as success.
Result<void> keyring_delete_password(CredentialStore& store, std::string_view user);

}  // namespace qd
