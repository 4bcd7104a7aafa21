#pragma once
// The model providers' keys in the credential store. No key ever leaves these functions.
#include <string_view>

#include "lib/result.hpp"
#include "platform/credentials.hpp"

namespace qd {

// An empty key deletes the provider's entry (an absent one counts as deleted).
Result<void> ai_set_key(CredentialStore& creds, std::string_view provider, std::string_view key);
bool ai_has_key(CredentialStore& creds, std::string_view provider);

}  // namespace qd
