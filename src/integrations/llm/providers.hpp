#pragma once
// The model providers the assistant can use: where each one lives, how it speaks, and the
// keys kept for them in the credential store.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {
class CredentialStore;
}

namespace qd::llm {

// Request and answer shapes, one per family of APIs.
enum class WireKind { Relay, Anthropic, OpenAiCompatible, Gemini, Ollama };

struct ProviderEndpoint {
  std::string base;  // no trailing slash; request paths start with "/"
  WireKind kind = WireKind::Relay;
  bool needs_key = true;
};

// The catalogue's public services and their documented API hosts.
struct PublicHost {
  std::string_view provider;
  std::string_view host;
};
inline constexpr PublicHost kPublicHosts[] = {
    {"anthropic", "api.anthropic.com"},
    {"openai", "api.openai.com"},
    {"gemini", "generativelanguage.googleapis.com"},
    {"deepseek", "api.deepseek.com"},
    {"openrouter", "openrouter.ai"},
};

// How long a model request may take as a whole. A model answers only when it has finished
// (no streaming), so nothing arrives until then; these bound a stalled provider.
struct LlmLimits {
  std::chrono::milliseconds chat{std::chrono::minutes(10)};
  // A local model on modest hardware is much slower.
  std::chrono::milliseconds ollama_chat{std::chrono::minutes(30)};
  std::chrono::milliseconds embed{std::chrono::minutes(2)};
  std::chrono::milliseconds usage{std::chrono::minutes(2)};
};

// What a model command works with; nothing of it outlives the command.
struct LlmContext {
  std::shared_ptr<CredentialStore> credentials;
  // HTTPS origin of the maker's app server, which serves the relay.
  std::string app_origin;
  // Test hook of the HTTP client (see HttpRequest::connect_to).
  std::vector<std::string> connect_to;
  LlmLimits limits;
};

// The catalogue entry of a provider id (matched exactly), or "unknown provider: {id}".
Result<ProviderEndpoint> provider_endpoint(std::string_view provider, std::string_view app_origin);

// The provider's key as stored, unchanged. Any failure to read it, an absent entry included,
// is "no credentials configured for {provider}". Runs on the blocking pool.
rt::Task<Result<std::string>> provider_key(std::shared_ptr<CredentialStore> credentials,
                                           std::string provider);

// The key when the endpoint needs one, else the empty text (never read).
rt::Task<Result<std::string>> key_for(std::shared_ptr<CredentialStore> credentials, bool needs_key,
                                      std::string provider);

}  // namespace qd::llm
