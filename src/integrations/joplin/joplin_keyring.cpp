/*
 * Ties reads and writes to the one Joplin service name, so callers pass only the entry's user.
 */
#include "integrations/joplin/joplin_keyring.hpp"

namespace qd {

std::optional<std::string> joplin_keyring_get(CredentialStore& store, std::string_view user) {
  return read_slot(store, {slot::kJoplinService, user});
}

Result<void> joplin_keyring_set(CredentialStore& store, std::string_view user,
                                std::string_view value) {
  return store.set(slot::kJoplinService, user, value);
}

}  // namespace qd
