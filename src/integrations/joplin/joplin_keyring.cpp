#include "integrations/joplin/joplin_keyring.hpp"

namespace qd {

std::optional<std::string> joplin_keyring_get(CredentialStore& store, std::string_view user) {
  return read_slot(store, {slot::kJoplinService, user});
}

}  // namespace qd
