#include "integrations/gcal/gcal_signin.hpp"

#include <openssl/evp.h>

#include "integrations/gcal/gcal_keychain.hpp"
#include "lib/base64_text.hpp"
#include "lib/text_trim.hpp"
#include "lib/uuid.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::gcal {

namespace {

constexpr std::string_view kScopes =
    "https://www.googleapis.com/auth/calendar https://www.googleapis.com/auth/tasks.readonly";

// Blocking credential-store writes of a successful run.
Result<void> store_tokens(CredentialStore& creds, const std::optional<ClientPair>& custom,
                          const std::string& refresh_token) {
  if (custom) {
    QD_TRY(gcal_keychain_store(creds, "client_id", custom->id));
    QD_TRY(gcal_keychain_store(creds, "client_secret", custom->secret));
  } else {
    QD_TRY(gcal_keychain_delete(creds, "client_id"));
    QD_TRY(gcal_keychain_delete(creds, "client_secret"));
  }
  return gcal_keychain_store(creds, "refresh_token", refresh_token);
}

}  // namespace

PkceRun make_pkce_run() {
  PkceRun run;
  run.verifier = new_uuid_v4(false) + new_uuid_v4(false);
  run.challenge = code_challenge(run.verifier);
  run.state = new_uuid_v4(false);
  return run;
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &len, EVP_sha256(), nullptr);
  std::string b64 = encode_base64(std::string_view(reinterpret_cast<const char*>(digest), len));
  for (char& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

std::string authorization_url(const ClientPair& client, const std::string& redirect_uri,
                              const PkceRun& run) {
  return std::string(kAuthEndpoint) + "?" +
         net::form_encode({{"client_id", client.id},
                           {"redirect_uri", redirect_uri},
                           {"response_type", "code"},
                           {"scope", std::string(kScopes)},
                           {"access_type", "offline"},
                           {"prompt", "consent"},
                           {"code_challenge", run.challenge},
                           {"code_challenge_method", "S256"},
                           {"state", run.state}});
}

rt::Task<Result<void>> gcal_connect(SignInEnv env, std::string client_id,
                                    std::string client_secret) {
  const std::string id = trim_unicode_white_space(client_id);
  const std::string secret = trim_unicode_white_space(client_secret);
  if (id.empty() != secret.empty())
    co_return AppError::calendar(
        "A custom Google client needs BOTH the client ID and the client secret.");
  std::optional<ClientPair> custom;
  if (!id.empty()) {
    custom = ClientPair{id, secret};
  } else if (env.link.built_in.id.empty()) {
    // A build made without a client would send the browser to an error page and wait.
    co_return AppError::calendar(
        "This build has no built-in Google client. Enter your own client ID and secret.");
  }
  co_return co_await google_oauth_pkce_flow(std::move(env), std::move(custom));
}

rt::Task<Result<void>> google_oauth_pkce_flow(SignInEnv env, std::optional<ClientPair> custom) {
  if (!env.link.credentials) co_return AppError::keyring("the credential store is not available");
  QD_CO_TRY_ASSIGN(LoopbackListener listener, LoopbackListener::open());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener.port());
  const PkceRun run = make_pkce_run();
  const ClientPair client = custom ? *custom : env.link.built_in;

  if (!env.open_url) co_return AppError::calendar("couldn't open the browser: no opener");
  std::string consent_url = authorization_url(client, redirect_uri, run);
  auto opened = co_await env.open_url(std::move(consent_url));
  if (!opened) co_return AppError::calendar("couldn't open the browser: " + opened.error().text);

  auto serve = [listener = std::move(listener), state = run.state, limits = env.limits]() mutable {
    return oauth_loopback_listener(std::move(listener), std::move(state), limits);
  };
  QD_CO_TRY_ASSIGN(const std::string code, co_await rt::blocking(std::move(serve)));

  // Arguments of a coroutine are named first: g++ 12 destroys a temporary one twice.
  net::FormPairs exchange = {{"code", code},
                             {"client_id", client.id},
                             {"client_secret", client.secret},
                             {"redirect_uri", redirect_uri},
                             {"grant_type", "authorization_code"},
                             {"code_verifier", run.verifier}};
  QD_CO_TRY_ASSIGN(const Json answer, co_await google_token_post(env.link, std::move(exchange)));
  const auto it = answer.is_object() ? answer.find("refresh_token") : answer.end();
  if (!answer.is_object() || it == answer.end() || !it->is_string())
    co_return AppError::calendar(
        "Google didn't return a refresh token. In your Google Account → Security → "
        "third-party access, remove DuriDeda, then connect again.");
  auto store = [creds = env.link.credentials, custom, token = it->get<std::string>()] {
    return store_tokens(*creds, custom, token);
  };
  co_return co_await rt::blocking(std::move(store));
}

}  // namespace qd::gcal
