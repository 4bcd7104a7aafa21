#include "integrations/joplin/joplin_link.hpp"

#include "integrations/joplin/joplin_keyring.hpp"

namespace qd {

bool joplin_connected(CredentialStore& creds) {
  return joplin_keyring_get(creds, "token").has_value();
}

void joplin_disconnect(CredentialStore& creds) {
  for (const CredentialSlot s : slot::kJoplin) forget_slot(creds, s);
}

}  // namespace qd
