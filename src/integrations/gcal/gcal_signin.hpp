#pragma once
// Google sign-in: OAuth 2.0 authorization code with PKCE (S256) and a loopback redirect.
// Only the refresh token is kept, in the credential store.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/gcal/google_api.hpp"
#include "integrations/gcal/oauth_loopback.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd::gcal {

// Hands a URL to the desktop's default browser.
using UrlOpener = std::function<rt::Task<Result<void>>(std::string url)>;

struct SignInEnv {
  GoogleLink link;
  UrlOpener open_url;
  LoopbackLimits limits;
};

// The secrets of one sign-in run.
struct PkceRun {
  std::string verifier;   // 64 hex digits: two random v4 UUIDs
  std::string challenge;  // Base64url (no padding) of the verifier's SHA-256
  std::string state;      // 32 hex digits: a third random v4 UUID
};

PkceRun make_pkce_run();
std::string code_challenge(std::string_view verifier);

// The consent page's address for the client, redirect and run.
std::string authorization_url(const ClientPair& client, const std::string& redirect_uri,
                              const PkceRun& run);

// The command: both fields trimmed; both given is the user's own client, neither the
// built-in one, one alone an error.
rt::Task<Result<void>> gcal_connect(SignInEnv env, std::string client_id,
                                    std::string client_secret);

// One run with the custom client, or the built-in one when none.
rt::Task<Result<void>> google_oauth_pkce_flow(SignInEnv env, std::optional<ClientPair> custom);

}  // namespace qd::gcal
