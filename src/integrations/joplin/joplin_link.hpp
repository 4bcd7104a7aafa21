#pragma once
// Status and disconnect of the link to Joplin's Web Clipper; the status says only whether
// the token's entry exists.
#include "lib/result.hpp"
#include "platform/credentials.hpp"

namespace qd {

bool joplin_connected(CredentialStore& creds);
// Deletes both entries; a failure says the secret could not be removed.
Result<void> joplin_disconnect(CredentialStore& creds);

}  // namespace qd
