/*
 * Checks for the stored token without contacting Joplin, and disconnects by handing slot::kJoplin
 * to forget_slots.
 */
#include "integrations/joplin/joplin_link.hpp"

#include "integrations/joplin/joplin_keyring.hpp"

namespace qd {

bool joplin_connected(CredentialStore& creds) {
  return joplin_keyring_get(creds, "token").has_value();
}

Result<void> joplin_disconnect(CredentialStore& creds) {
  return forget_slots(creds, slot::kJoplin);
}

}  // namespace qd
