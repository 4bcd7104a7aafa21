/*
 * Fetches one agent's rows from the service's leads table and flattens them into cards.
 * quor_agent_buyers loads the stored connection, checks the id, refreshes the session, then sends
 * the query and parses the rows; buyer_card replaces absent columns with defaults. The refresh has
 * to come before the request is built, since the address, the API key and the access token are all
 * taken from the refreshed session.
 */
#include "integrations/quor/agent_buyers.hpp"

#include "integrations/quor/service_request.hpp"
#include "integrations/quor/session.hpp"
#include "lib/text_trim.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// An absent member and one of nothing but white space both come out empty.
std::string trimmed_member(const Json& contact, std::string_view key) {
  auto v = contact_member(contact, key);
  return v ? trim_unicode_white_space(*v) : std::string();
}

ServiceRequest buyers_request(const Session& s, const std::string& base,
                              const std::string& agent_id) {
  ServiceRequest req;
  // The id goes into the query unescaped, so it must have passed is_service_id. Only the columns
  // named here are asked for: a new field in buyer_card needs its column added to the list. Rows
  // come newest first.
  req.url = base + "/rest/v1/leads?agent_id=eq." + agent_id +
            "&select=id,company,country,buyer_type,fit_reason,public_contact,status,"
            "contact_status,mailbox,outreach_ready,released_to_outreach,pipeline_stage,"
            "created_at&order=created_at.desc";
  req.apikey = s.conn.anon_key;
  req.access_token = s.access_token;
  return req;
}

std::vector<BuyerCard> buyer_cards(const std::vector<AgentBuyer>& rows) {
  std::vector<BuyerCard> out;
  out.reserve(rows.size());
  for (const auto& b : rows) out.push_back(buyer_card(b));
  return out;
}

}  // namespace

BuyerCard buyer_card(const AgentBuyer& b) {
  BuyerCard c;
  c.id = b.id;
  c.company = b.company.value_or("");
  c.country = b.country.value_or("");
  c.buyer_type = b.buyer_type.value_or("");
  c.fit_reason = b.fit_reason.value_or("");
  c.email = contact_email(b.public_contact);
  c.person = trimmed_member(b.public_contact, "name");
  c.website = trimmed_member(b.public_contact, "website");
  c.status = b.status.value_or("");
  // Here and for the mailbox an absent value gets a word of its own, not the empty text used for
  // the other columns.
  c.contact_status = b.contact_status.value_or("none");
  c.mailbox = b.mailbox.value_or("unknown");
  // An absent flag counts as false, so a row never passes as ready or released by default.
  c.outreach_ready = b.outreach_ready.value_or(false);
  c.released = b.released_to_outreach.value_or(false);
  c.pipeline_stage = b.pipeline_stage.value_or("");
  c.created_at = b.created_at.value_or("");
  return c;
}

rt::Task<Result<std::vector<BuyerCard>>> quor_agent_buyers(QuorContext ctx, std::string agent_id) {
  auto record = co_await load_conn(ctx, "agents");
  if (!record) co_return AppError::other(kConnectAgentsFirst);
  // Checked before the refresh, so a malformed id fails without touching the session.
  if (!is_service_id(agent_id)) co_return AppError::other("refusing a malformed agent id");
  // The record is moved from here on; later steps read the connection through the session.
  auto session = co_await quor_refresh_session(ctx, std::move(*record));
  if (!session) co_return std::move(session).error();
  auto base = service_base(session->conn.url);
  if (!base) co_return std::move(base).error();

  ServiceRequest req = buyers_request(*session, *base, agent_id);
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return std::move(answer).error();
  if (!is_success(*answer))
    co_return AppError::other(
        refused_text("QuorAgents wouldn't return this agent's buyers", *answer));
  auto rows = parse_service_list<AgentBuyer>(answer->body);
  if (!rows) co_return std::move(rows).error();
  co_return buyer_cards(*rows);
}

}  // namespace qd
