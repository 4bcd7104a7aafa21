#pragma once
// Signing in to the maker's services: the password sign-in, the token refresh every
// operation starts with, and quor_connect, which stores a connection record.
#include <string>
#include <string_view>

#include "integrations/quor/quor_context.hpp"
#include "integrations/quor/service_records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

// "QuorAgents" for "agents", "QuorEngine" for every other kind.
std::string_view quor_service_label(std::string_view kind);

// "Your QuorDesk sign-in needs renewing — open Settings › {section} and sign in again."
std::string renewal_message(std::string_view kind);

struct SignIn {
  std::string access_token;
  std::string refresh_token;
  std::string user_id;  // empty when the answer names no user
};

// Signs in to the service of `kind` with e-mail and password; stores and logs nothing. A
// refusal is told in the service's own words, not its JSON.
rt::Task<Result<SignIn>> quor_password_sign_in(const QuorContext& ctx, std::string kind,
                                               std::string url, std::string anon_key,
                                               std::string email, std::string password);

// A fresh access token and the record it was obtained for.
struct Session {
  Conn conn;
  std::string access_token;
};

// Renews the sign-in of the stored record of `record.kind`: the refresh token is rotated and
// stored, and a refused one is replaced by a silent sign-in with the stored password. One
// renewal per kind at a time, each reading the record the previous one stored: a service
// that sees a refresh token used twice ends the session.
rt::Task<Result<Session>> quor_refresh_session(const QuorContext& ctx, Conn record);

// Signs in, finds the engine user's organisation, stores the record; the organisation id
// (empty for the agents service).
rt::Task<Result<std::string>> quor_connect(QuorContext ctx, std::string kind, std::string url,
                                           std::string anon_key, std::string email,
                                           std::string password);

}  // namespace qd
