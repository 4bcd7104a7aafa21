#include "platform/credential_slots.hpp"

namespace qd {

std::optional<std::string> read_slot(CredentialStore& store, CredentialSlot s) {
  auto got = store.get(s.service, s.user);
  if (!got) return std::nullopt;
  return std::move(*got);
}

void forget_slot(CredentialStore& store, CredentialSlot s) {
  (void)store.remove(s.service, s.user);
}

}  // namespace qd
