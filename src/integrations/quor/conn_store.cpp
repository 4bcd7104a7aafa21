/*
 * Maps a connection's kind to its credential slot and converts the record to and from stored text,
 * with reading and writing going through the same slot choice.
 */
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

Result<void> conn_to_json(CredentialStore& store, const Conn& c) {
  const CredentialSlot s = conn_keyring_slot(c.kind);
  return store.set(s.service, s.user, conn_to_text(c));
}

}  // namespace qd
