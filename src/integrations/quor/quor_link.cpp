/*
 * Answers which of the two stored connections can be read, with the account e-mail of each, and
 * removes one by the slot name derived from its kind.
 */
#include "integrations/quor/quor_link.hpp"

#include "integrations/quor/conn_store.hpp"

namespace qd {

QuorState quor_status(CredentialStore& creds) {
  QuorState s;
  if (auto engine = conn_from_json(creds, "engine")) {
    s.engine = true;
    s.engine_email = engine->email;
  }
  if (auto agents = conn_from_json(creds, "agents")) {
    s.agents = true;
    s.agents_email = agents->email;
  }
  return s;
}

Result<void> quor_disconnect(CredentialStore& creds, std::string_view kind) {
  return forget_slot(creds, conn_keyring_slot(kind));
}

}  // namespace qd
