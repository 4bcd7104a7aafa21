#pragma once
// The Google credential entries: service "DuriDeda-GCal", users "refresh_token",
// "client_id" and "client_secret".
#include <string_view>

#include "platform/credential_slots.hpp"

namespace qd {

// Deletes one Google entry; every failure (absent entry included) is ignored.
void gcal_keychain_delete(CredentialStore& store, std::string_view user);

}  // namespace qd
