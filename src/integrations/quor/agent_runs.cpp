/*
 * Sends the two agent commands, create and discover, as POST requests to the app server. Both load
 * the stored "agents" connection, refresh its session, build the request with app_request and turn
 * a refusal into an error text. They differ in the answer: quor_create_agent needs the new id and
 * fails without it, while quor_discover accepts an unreadable answer as an empty result.
 */
#include "integrations/quor/agent_runs.hpp"

#include <algorithm>

#include "integrations/quor/service_request.hpp"
#include "integrations/quor/session.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// The path is appended to the origin as it is, so it must begin with a slash. Unlike the table
// requests, this one carries the access token without an API key.
ServiceRequest app_request(const QuorContext& ctx, const Session& s, std::string path, Json body) {
  ServiceRequest req;
  req.method = "POST";
  req.url = ctx.app_origin + path;
  req.access_token = s.access_token;
  req.json_body = std::move(body);
  return req;
}

}  // namespace

Json agent_charter(const NewAgent& a, const std::string& notify_email) {
  Json charter = Json::object();
  charter["agent_name"] = a.agent_name;
  charter["company"] = Json{{"name", a.company}, {"products", a.products}};
  charter["icp"] = Json{{"buyer_types", a.buyer_types}, {"markets", a.markets}};
  charter["notifications"] = Json{{"email", notify_email}};
  // A target of 0, the default of NewAgent, is sent as 1, and 250 is sent as 100.
  charter["scope"] = Json{{"companies_per_week", std::clamp<std::int64_t>(a.per_week, 1, 100)}};
  Json body = Json::object();
  body["charter_config"] = std::move(charter);
  // The name is sent twice, here and inside the charter; the agent cards prefer the charter's.
  body["name"] = a.agent_name;
  return body;
}

rt::Task<Result<std::string>> quor_create_agent(QuorContext ctx, NewAgent a) {
  auto record = co_await load_conn(ctx, "agents");
  if (!record) co_return AppError::other(kConnectAgentsFirst);
  auto session = co_await quor_refresh_session(ctx, std::move(*record));
  if (!session) co_return std::move(session).error();

  ServiceRequest req =
      app_request(ctx, *session, "/api/agents", agent_charter(a, session->conn.email));
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return AppError::other("Couldn't reach Quor Agents: " + answer.error().text);
  if (!is_success(*answer))
    co_return AppError::other(refused_text("Couldn't create the agent", *answer, 200));
  auto created = parse_service_record<IdRow>(answer->body);
  if (!created) co_return std::move(created).error();
  co_return std::move(created->id);
}

// Takes the body of an answer already accepted as a success, so a parse failure here does not
// report the run as failed.
DiscoverResult read_discover_answer(const std::string& body) {
  auto a = parse_service_record<DiscoverAnswer>(body);
  if (!a) return DiscoverResult{};
  return discover_result(*a);
}

rt::Task<Result<DiscoverResult>> quor_discover(QuorContext ctx, std::string agent_id) {
  auto record = co_await load_conn(ctx, "agents");
  if (!record) co_return AppError::other(kConnectAgentsFirst);
  // The id becomes part of the request path below, so a malformed one is refused before any
  // request is made.
  if (!is_service_id(agent_id)) co_return AppError::other("refusing a malformed agent id");
  auto session = co_await quor_refresh_session(ctx, std::move(*record));
  if (!session) co_return std::move(session).error();

  ServiceRequest req =
      app_request(ctx, *session, "/api/agents/" + agent_id + "/discover", Json::object());
  // A discovery run has its own limit in the context, set here in place of the request's default.
  req.limit = ctx.limits.discovery;
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return AppError::other("The research run didn't finish: " + answer.error().text);
  if (!is_success(*answer))
    co_return AppError::other(refused_text("Couldn't start the research run", *answer, 200));
  co_return read_discover_answer(answer->body);
}

}  // namespace qd
