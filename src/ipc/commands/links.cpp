// The credential-store status, key and disconnect commands: each argument struct beside its
// body.
#include "integrations/gcal/gcal_link.hpp"
#include "integrations/joplin/joplin_link.hpp"
#include "integrations/llm/provider_keys.hpp"
#include "integrations/quor/quor_link.hpp"
#include "ipc/bind_all.hpp"

namespace qd::ipc {

namespace {

struct ByKind {
  std::string kind;
  static constexpr auto args() { return std::tuple{arg("kind", &ByKind::kind)}; }
};

struct AiSetKey {
  std::string provider;
  std::string key;
  static constexpr auto args() {
    return std::tuple{arg("provider", &AiSetKey::provider), arg("key", &AiSetKey::key)};
  }
};

struct ByProvider {
  std::string provider;
  static constexpr auto args() { return std::tuple{arg("provider", &ByProvider::provider)}; }
};

}  // namespace

void bind_link_commands(BodyRegistry& r) {
  // Status answers are false whenever the store cannot answer; a disconnect that could not
  // remove its secret says so.
  r.sync("quor_status", [](Invocation& inv) -> Result<QuorState> {
    auto creds = inv.credential_store();
    return creds ? quor_status(**creds) : QuorState{};
  });
  r.sync<ByKind>("quor_disconnect", [](Invocation& inv, const ByKind& a) -> Result<void> {
    QD_TRY_ASSIGN(auto* creds, inv.credential_store());
    QD_TRY(quor_disconnect(*creds, a.kind));
    return {};
  });
  r.sync("joplin_connected", [](Invocation& inv) -> Result<bool> {
    auto creds = inv.credential_store();
    return creds && joplin_connected(**creds);
  });
  r.sync("joplin_disconnect", [](Invocation& inv) -> Result<void> {
    QD_TRY_ASSIGN(auto* creds, inv.credential_store());
    QD_TRY(joplin_disconnect(*creds));
    return {};
  });
  r.sync<AiSetKey>("ai_set_key", [](Invocation& inv, const AiSetKey& a) -> Result<void> {
    QD_TRY_ASSIGN(CredentialStore * creds, inv.credential_store());
    return ai_set_key(*creds, a.provider, a.key);
  });
  r.sync<ByProvider>("ai_has_key", [](Invocation& inv, const ByProvider& a) -> Result<bool> {
    auto creds = inv.credential_store();
    return creds && ai_has_key(**creds, a.provider);
  });
  r.sync("gcal_connected", [](Invocation& inv) -> Result<bool> {
    auto creds = inv.credential_store();
    return creds && gcal_connected(**creds);
  });
  r.sync("gcal_disconnect", [](Invocation& inv) -> Result<void> {
    QD_TRY_ASSIGN(CredentialStore * creds, inv.credential_store());
    return gcal_disconnect(inv.hold(), *creds);
  });
}

}  // namespace qd::ipc
