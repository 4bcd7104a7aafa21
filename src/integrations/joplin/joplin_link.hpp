#pragma once
// Status and disconnect of the link to Joplin's Web Clipper; the status says only whether
// the token's entry exists.
#include "platform/credentials.hpp"

namespace qd {

bool joplin_connected(CredentialStore& creds);
void joplin_disconnect(CredentialStore& creds);

}  // namespace qd
