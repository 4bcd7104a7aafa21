/*
 * Stores, deletes and looks up a provider's key in the credential store; the lookup reads the
 * entry but reports only whether a value came back.
 */
#include "integrations/llm/provider_keys.hpp"

#include "platform/credential_slots.hpp"

namespace qd {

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

}  // namespace qd
