#include "integrations/quor/conn_store.hpp"

namespace qd {

CredentialSlot conn_keyring_slot(std::string_view kind) {
  return kind == "agents" ? slot::kQuorAgents : slot::kQuorEngine;
}

std::optional<Conn> conn_from_json(CredentialStore& store, std::string_view kind) {
  auto got = read_slot(store, conn_keyring_slot(kind));
  if (!got) return std::nullopt;
  return conn_from_text(*got);
}

}  // namespace qd
