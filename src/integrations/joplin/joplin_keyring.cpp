#include "integrations/joplin/joplin_keyring.hpp"

namespace qd {

std::optional<std::string> joplin_keyring_get(CredentialStore& store, std::string_view user) {
  auto got = store.get(kJoplinCredentialService, user);
  if (!got) return std::nullopt;
  return std::move(*got);
}

}  // namespace qd
