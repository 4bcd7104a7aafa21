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
  const CredentialSlot slot = conn_keyring_slot(kind);
  (void)creds.remove(slot.service, slot.user);
}

bool joplin_connected(CredentialStore& creds) {
  return joplin_keyring_get(creds, "token").has_value();
}

void joplin_disconnect(CredentialStore& creds) {
  (void)creds.remove(kJoplinCredentialService, "token");
  (void)creds.remove(kJoplinCredentialService, "port");
}

Result<void> ai_set_key(CredentialStore& creds, std::string_view provider, std::string_view key) {
  if (key.empty()) {
    auto removed = creds.remove(kAiKeyCredentialService, provider);
    if (!removed) return std::move(removed).error();
    return {};
  }
  return creds.set(kAiKeyCredentialService, provider, key);
}

bool ai_has_key(CredentialStore& creds, std::string_view provider) {
  auto got = creds.get(kAiKeyCredentialService, provider);
  return got && got->has_value();
}

bool gcal_connected(CredentialStore& creds) {
  auto got = creds.get(kGcalCredentialService, "refresh_token");
  return got && got->has_value();
}

Result<void> gcal_disconnect(ipc::Invocation& inv, CredentialStore& creds) {
  // The credential store is not touched under the store lock.
  inv.unlock();
  for (const char* user : {"refresh_token", "client_id", "client_secret"}) {
    gcal_keychain_delete(creds, user);
  }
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
