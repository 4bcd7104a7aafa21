#pragma once
// The Google credential entries: service "DuriDeda-GCal", users "refresh_token",
// "client_id" and "client_secret". Every call blocks on the credential store.
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/credential_slots.hpp"

namespace qd {

// The entry's value. A name the store refuses is its keychain error; an entry that cannot
// be read, an absent one included, is "Google Calendar isn't connected ({user} missing)".
Result<std::string> gcal_keychain_get(CredentialStore& store, std::string_view user);

// Writes the entry, replacing an earlier value; a failure is the store's keychain error.
Result<void> gcal_keychain_store(CredentialStore& store, std::string_view user,
                                 std::string_view value);

// Deletes one Google entry; an absent entry is no failure.
Result<void> gcal_keychain_delete(CredentialStore& store, std::string_view user);

}  // namespace qd
