/*
 * Reads and deletes table entries through the CredentialStore the caller passes in; deleting a
 * group runs the single delete once per entry.
 */
#include "platform/credential_slots.hpp"

namespace qd {

std::optional<std::string> read_slot(CredentialStore& store, CredentialSlot s) {
  auto got = store.get(s.service, s.user);
  if (!got) return std::nullopt;
  return std::move(*got);
}

Result<void> forget_slot(CredentialStore& store, CredentialSlot s) {
  auto removed = store.remove(s.service, s.user);
  // Tests the Result, not the bool inside it, so a `false` for an absent entry passes as success.
  if (!removed)
    return AppError::keyring("could not remove the saved secret from the credential store: " +
                             removed.error().text);
  return {};
}

Result<void> forget_slots(CredentialStore& store, std::span<const CredentialSlot> slots) {
  Result<void> out;
  for (const CredentialSlot s : slots) {
    auto done = forget_slot(store, s);
    if (!done && out) out = std::move(done);
  }
  return out;
}

}  // namespace qd
