#include "integrations/quor/conn_store.hpp"

namespace qd {

CredentialSlot conn_keyring_slot(std::string_view kind) {
  return {kQuorCredentialService, kind == "agents" ? "quoragents" : "quorengine"};
}

std::optional<Conn> conn_from_json(CredentialStore& store, std::string_view kind) {
  const CredentialSlot slot = conn_keyring_slot(kind);
  auto got = store.get(slot.service, slot.user);
  if (!got || !*got) return std::nullopt;
  return conn_from_text(**got);
}

}  // namespace qd
