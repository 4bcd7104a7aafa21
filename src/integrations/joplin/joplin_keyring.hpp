#pragma once
// The Joplin Web Clipper entries: service "DuriDeda-Joplin", users "token" and "port".
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"
#include "platform/credential_slots.hpp"

namespace qd {

// The entry's value; none when it is absent or the credential store fails.
std::optional<std::string> joplin_keyring_get(CredentialStore& store, std::string_view user);

// Creates or replaces the entry; the credential store's own failure as a keyring error.
Result<void> joplin_keyring_set(CredentialStore& store, std::string_view user,
                                std::string_view value);

}  // namespace qd
