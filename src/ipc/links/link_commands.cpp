#include "ipc/links/link_commands.hpp"

#include "integrations/gcal/gcal_keychain.hpp"
#include "integrations/joplin/joplin_keyring.hpp"
#include "integrations/quor/conn_store.hpp"

namespace qd {

OJson to_json(const QuorState& s) {
  return rec::write_record(s);
}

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

void quor_disconnect(CredentialStore& creds, std::string_view kind) {
  forget_slot(creds, conn_keyring_slot(kind));
}

bool joplin_connected(CredentialStore& creds) {
  return joplin_keyring_get(creds, "token").has_value();
}

void joplin_disconnect(CredentialStore& creds) {
  for (const CredentialSlot s : slot::kJoplin) forget_slot(creds, s);
}

Result<void> ai_set_key(CredentialStore& creds, std::string_view provider, std::string_view key) {
  if (key.empty()) {
    auto removed = creds.remove(slot::kAiKeyService, provider);
    if (!removed) return std::move(removed).error();
    return {};
  }
  return creds.set(slot::kAiKeyService, provider, key);
}

bool ai_has_key(CredentialStore& creds, std::string_view provider) {
  return read_slot(creds, slot::ai_key(provider)).has_value();
}

bool gcal_connected(CredentialStore& creds) {
  return read_slot(creds, slot::kGcalRefreshToken).has_value();
}

Result<void> gcal_disconnect(ipc::Invocation& inv, CredentialStore& creds) {
  // The credential store is not touched under the store lock.
  inv.unlock();
  for (const CredentialSlot s : slot::kGcal) forget_slot(creds, s);
  QD_TRY(inv.relock());
  // Of the calendars tied to no mail account, only the Google ones go: those outside our own
  // url scheme, and of ours the Tasks calendar. Imported and Thunderbird calendars are the
  // user's own and stay. Events go with their calendar through the foreign key.
  QD_TRY(
      inv.conn().execute("DELETE FROM calendars WHERE account_id IS NULL AND "
                         "(substr(url, 1, 11) <> 'durideda://' OR url = 'durideda://gtasks')"));
  return {};
}

}  // namespace qd
