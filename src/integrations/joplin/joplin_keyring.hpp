#pragma once
// The Joplin Web Clipper entries: service "DuriDeda-Joplin", users "token" and "port".
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_slots.hpp"

namespace qd {

// The entry's value; none when it is absent or the credential store fails.
std::optional<std::string> joplin_keyring_get(CredentialStore& store, std::string_view user);

}  // namespace qd
