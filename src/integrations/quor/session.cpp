/*
 * Trades credentials for access tokens and keeps the stored connection record in step with the
 * refresh token issued alongside them. Connecting checks the kind, signs in with the password,
 * looks up the organisation for the engine and writes the record. Renewing loads that record and
 * spends its refresh token; if the service refuses the token, it signs in again with the stored
 * password. Both write the record under the lock of its kind, and renewing also reads it there, so
 * a renewal works from the latest stored token.
 */
#include "integrations/quor/session.hpp"

#include <memory>

#include "integrations/quor/service_request.hpp"
#include "lib/async_lock.hpp"
#include "lib/debug_log.hpp"
#include "lib/unicode_text.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// One renewal per service at a time, for the life of the process: a refresh token presented
// twice makes the service end the session.
std::shared_ptr<AsyncLock> session_lock(std::string_view kind) {
  // Both locks are built on first use and shared by later calls. Any kind but "agents" gets the
  // engine's lock, the same split quor_service_label makes.
  static const auto engine = std::make_shared<AsyncLock>();
  static const auto agents = std::make_shared<AsyncLock>();
  return kind == "agents" ? agents : engine;
}

// The statuses taken to mean that the token itself was turned down, so the password may be tried.
// Others, such as 429 or 503, count as passing trouble and leave the stored record as it is.
bool refresh_refused(long status) {
  return status == 400 || status == 401 || status == 403 || status == 422;
}

std::string log_prefix(std::string_view kind) {
  return "quor(" + std::string(kind) + "): ";
}

// Requests and results are built outside the coroutines: g++ 12 destroys a braced temporary
// that owns memory twice when it is made inside one.
ServiceRequest sign_in_request(const std::string& base, const std::string& anon_key,
                               const std::string& email, const std::string& password) {
  ServiceRequest req;
  req.method = "POST";
  req.url = base + "/auth/v1/token?grant_type=password";
  req.apikey = anon_key;
  // The member name matters: request_secrets finds the value to scrub by the word "password" in
  // it. Under a name without such a word the password could show up in a quoted refusal.
  req.json_body = Json{{"email", email}, {"password", password}};
  return req;
}

ServiceRequest refresh_request(const std::string& base, const Conn& c) {
  ServiceRequest req;
  req.method = "POST";
  req.url = base + "/auth/v1/token?grant_type=refresh_token";
  req.apikey = c.anon_key;
  req.json_body = Json{{"refresh_token", c.refresh_token}};
  return req;
}

ServiceRequest profile_request(const std::string& base, const std::string& anon_key,
                               const SignIn& s) {
  ServiceRequest req;
  // The id is text from the service's answer, so it is escaped: a "&" in it becomes %26 and cannot
  // start another query parameter.
  req.url = base + "/rest/v1/profiles?id=eq." + escape_query_value(s.user_id) + "&select=org_id";
  req.apikey = anon_key;
  req.access_token = s.access_token;
  return req;
}

SignIn sign_in_of(TokenResp t) {
  SignIn s;
  s.access_token = std::move(t.access_token);
  s.refresh_token = std::move(t.refresh_token);
  if (t.user) s.user_id = std::move(t.user->id);
  return s;
}

Session session_of(Conn c, std::string access_token) {
  Session s;
  s.conn = std::move(c);
  s.access_token = std::move(access_token);
  return s;
}

}  // namespace

std::string_view quor_service_label(std::string_view kind) {
  return kind == "agents" ? "QuorAgents" : "QuorEngine";
}

std::string renewal_message(std::string_view kind) {
  return std::string("Your QuorDesk sign-in needs renewing — open Settings › ") +
         (kind == "agents" ? "Agents" : "Connections") + " and sign in again.";
}

rt::Task<Result<SignIn>> quor_password_sign_in(const QuorContext& ctx, std::string kind,
                                               std::string url, std::string anon_key,
                                               std::string email, std::string password) {
  const std::string service(quor_service_label(kind));
  // Checked before the request is built, so the password never leaves for an address that
  // service_base refuses.
  auto base = service_base(url);
  if (!base) co_return std::move(base).error();
  ServiceRequest req = sign_in_request(*base, anon_key, email, password);
  // Collected before the request is moved into the send; refusal_message below needs them to scrub
  // the text it takes out of the JSON.
  const std::vector<std::string> secrets = request_secrets(req);
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return AppError::other("Couldn't reach " + service + ": " + answer.error().text);
  if (!is_success(*answer))
    co_return AppError::other(service + " sign-in failed (" + status_of(*answer) +
                              "). Check the email and password. " +
                              refusal_message(*answer, secrets));
  auto token = parse_service_record<TokenResp>(answer->body);
  if (!token) co_return std::move(token).error();
  co_return sign_in_of(std::move(*token));
}

rt::Task<Result<Session>> quor_refresh_session(const QuorContext& ctx, Conn record) {
  // Nothing but the kind is used from `record`. The caller's copy may hold a refresh token that
  // another renewal has spent in the meantime, so the record is loaded again once the lock is
  // held.
  const std::string kind = record.kind;
  auto lock = session_lock(kind);
  co_await lock->acquire();
  // Lives until the coroutine returns, which makes load, request and store one unit. Letting go
  // earlier would let a second renewal load the token this one is about to spend.
  AsyncLockHold hold(lock);

  // The record as the previous renewal left it.
  auto current = co_await load_conn(ctx, kind);
  if (!current) co_return AppError::other(renewal_message(kind));
  Conn c = std::move(*current);
  auto base = service_base(c.url);
  if (!base) co_return std::move(base).error();

  ServiceRequest req = refresh_request(*base, c);
  auto answer = co_await send_service_request(ctx, std::move(req));
  const std::string service(quor_service_label(c.kind));
  if (!answer) co_return AppError::other("Couldn't reach " + service + ": " + answer.error().text);

  if (is_success(*answer)) {
    auto token = parse_service_record<TokenResp>(answer->body);
    if (!token) co_return std::move(token).error();
    // A copy, so that address, key, organisation, e-mail and password are stored again unchanged
    // beside the new token.
    Conn next = c;
    next.refresh_token = token->refresh_token;
    auto stored = co_await save_conn(ctx, next);
    // A failed write is logged and not returned: the access token just received can still serve
    // the current operation.
    if (!stored)
      debug_log(log_prefix(c.kind) +
                "could not persist the rotated refresh token — the session will expire on the "
                "next call. " +
                app_error_display(stored.error()));
    co_return session_of(std::move(next), std::move(token->access_token));
  }

  // With a 503, for example, the caller gets this message, the password is not tried and the old
  // refresh token stays stored for the next attempt.
  if (!refresh_refused(answer->status))
    co_return AppError::other("Couldn't reach " + service + " just now (" + status_of(*answer) +
                              "). Nothing is wrong with your sign-in — it will retry on its own.");
  if (!c.password || c.password->empty()) co_return AppError::other(renewal_message(c.kind));

  debug_log(log_prefix(c.kind) + "refresh token rejected (" + status_of(*answer) +
            ") — re-authenticating silently.");
  // This sign-in takes no lock itself, so it can run while the lock of the kind is held here.
  // quor_connect could not stand in for it, since it acquires that same lock.
  auto signed_in =
      co_await quor_password_sign_in(ctx, c.kind, c.url, c.anon_key, c.email, *c.password);
  if (!signed_in) {
    debug_log(log_prefix(c.kind) + "silent re-auth failed. " +
              app_error_display(signed_in.error()));
    co_return AppError::other(renewal_message(c.kind));
  }
  Conn next = c;
  next.refresh_token = signed_in->refresh_token;
  next.user_id = signed_in->user_id;
  auto stored = co_await save_conn(ctx, next);
  // As above, a failed write does not cost the caller the session already obtained.
  if (!stored)
    debug_log(log_prefix(c.kind) + "re-auth ok but keychain write failed. " +
              app_error_display(stored.error()));
  co_return session_of(std::move(next), std::move(signed_in->access_token));
}

namespace {

// The engine user's organisation; the answer's status is not looked at, only its rows.
rt::Task<Result<std::string>> engine_org_id(const QuorContext& ctx, const std::string& base,
                                            const std::string& anon_key, const SignIn& s) {
  ServiceRequest req = profile_request(base, anon_key, s);
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return std::move(answer).error();
  auto rows = parse_service_list<ProfileRow>(answer->body);
  if (!rows) co_return std::move(rows).error();
  // The emptiness test has to come first, because front() on an empty list is undefined. No
  // profile row and a row without an organisation give the same message.
  if (rows->empty() || !rows->front().org_id)
    co_return AppError::other("That QuorEngine user isn't attached to an organisation.");
  co_return std::move(*rows->front().org_id);
}

}  // namespace

// The context is taken by value so that it lives in the coroutine's frame across every suspension;
// the coroutines awaited here hold references to that copy.
rt::Task<Result<std::string>> quor_connect(QuorContext ctx, std::string kind, std::string url,
                                           std::string anon_key, std::string email,
                                           std::string password) {
  // Any other kind would land in the engine's entry and replace its record.
  if (kind != "engine" && kind != "agents")
    co_return AppError::other("unknown service kind '" + echoed_value(kind) + "'");
  auto base = service_base(url);
  if (!base) co_return std::move(base).error();

  // The arguments are passed as copies because the record below is filled from the same variables.
  auto signed_in = co_await quor_password_sign_in(ctx, kind, url, anon_key, email, password);
  if (!signed_in) co_return std::move(signed_in).error();
  std::string org_id;
  if (kind == "engine") {
    auto org = co_await engine_org_id(ctx, *base, anon_key, *signed_in);
    if (!org) co_return std::move(org).error();
    org_id = std::move(*org);
  }

  Conn c;
  c.kind = kind;
  // Stored as given, not normalised: an address ending in "/" keeps it in the record, and
  // service_base strips it each time the record is used.
  c.url = std::move(url);
  c.anon_key = std::move(anon_key);
  c.refresh_token = std::move(signed_in->refresh_token);
  c.user_id = std::move(signed_in->user_id);
  c.org_id = org_id;
  c.email = std::move(email);
  // Kept for quor_refresh_session, which signs in with it when the refresh token is refused.
  c.password = std::move(password);
  // Not while a renewal of this service is between reading and storing its record.
  auto lock = session_lock(kind);
  // Acquired only after the sign-in and the organisation lookup, so a slow answer to either does
  // not hold up a renewal.
  co_await lock->acquire();
  AsyncLockHold hold(lock);
  auto stored = co_await save_conn(ctx, std::move(c));
  // Here a failed write is an error, unlike in a renewal: without the record there is no
  // connection for later operations to load.
  if (!stored) co_return std::move(stored).error();
  co_return org_id;
}

}  // namespace qd
