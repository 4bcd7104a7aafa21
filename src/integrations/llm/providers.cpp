/*
 * Maps a provider's id to its address and wire format, and fetches its key. provider_endpoint
 * finds the id in the catalogue and joins an origin to the entry's path; key_for decides whether
 * the credential store is read at all. Callers resolve the endpoint first, because its needs_key
 * is what key_for goes by.
 */
#include "integrations/llm/providers.hpp"

#include "lib/unicode_text.hpp"
#include "platform/credential_slots.hpp"

namespace qd::llm {

namespace {

struct CatalogueEntry {
  std::string_view id;
  std::string_view path;  // after the host (or the app server's origin for the relay)
  WireKind kind;
  bool needs_key;
};

// A new public service also needs a row in kPublicHosts: without one origin_of returns an empty
// text, and the base would be a bare path.
constexpr CatalogueEntry kCatalogue[] = {
    {"relay", "/api/relay", WireKind::Relay, true},
    {"anthropic", "/v1", WireKind::Anthropic, true},
    {"openai", "/v1", WireKind::OpenAiCompatible, true},
    {"gemini", "/v1beta", WireKind::Gemini, true},
    {"deepseek", "/v1", WireKind::OpenAiCompatible, true},
    {"openrouter", "/api/v1", WireKind::OpenAiCompatible, true},
    {"ollama", "", WireKind::Ollama, false},
};

constexpr std::string_view kOllamaOrigin = "http://127.0.0.1:11434";

std::string origin_of(std::string_view provider, std::string_view app_origin) {
  if (provider == "relay") return std::string(app_origin);
  if (provider == "ollama") return std::string(kOllamaOrigin);
  for (const auto& h : kPublicHosts)
    if (h.provider == provider) return "https://" + std::string(h.host);
  return {};
}

}  // namespace

Result<ProviderEndpoint> provider_endpoint(std::string_view provider, std::string_view app_origin) {
  for (const auto& e : kCatalogue) {
    if (e.id != provider) continue;
    // For "openai" the base is the https origin followed by "/v1"; for "ollama" the path is empty
    // and the base is the origin alone.
    return ProviderEndpoint{origin_of(e.id, app_origin) + std::string(e.path), e.kind, e.needs_key};
  }
  return AppError::llm("unknown provider: " + echoed_value(provider));
}

rt::Task<Result<std::string>> provider_key(std::shared_ptr<CredentialStore> credentials,
                                           std::string provider) {
  // Captures copies, so the store and the id stay alive for as long as the blocking pool runs
  // this.
  auto read = [credentials, provider]() -> std::optional<std::string> {
    if (!credentials) return std::nullopt;
    return read_slot(*credentials, slot::ai_key(provider));
  };
  auto key = co_await rt::blocking(std::move(read));
  if (!key) co_return AppError::llm("no credentials configured for " + provider);
  co_return std::move(*key);
}

rt::Task<Result<std::string>> key_for(std::shared_ptr<CredentialStore> credentials, bool needs_key,
                                      std::string provider) {
  if (!needs_key) co_return std::string();
  auto task = provider_key(std::move(credentials), std::move(provider));
  co_return co_await std::move(task);
}

}  // namespace qd::llm
