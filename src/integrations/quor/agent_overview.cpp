/*
 * Builds one summary card per agent from two table reads. quor_agents fetches the unarchived
 * agents, newest first, then the leads, with a session refresh before each request, and hands both
 * lists to agent_cards, which does no I/O. agent_cards folds the leads into one tally per agent id
 * and then walks the agents, so the order of the cards comes from the first answer and their
 * numbers from the second. A failed step ends the call with its error rather than with cards whose
 * counts are zero.
 */
#include "integrations/quor/agent_overview.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "integrations/quor/service_request.hpp"
#include "integrations/quor/session.hpp"
#include "lib/text_trim.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// A lead the client turned down still counts as qualified, since it had got as far as the client's
// decision.
constexpr std::array<std::string_view, 3> kQualifiedStatuses = {"qa_kept", "client_approved",
                                                                "client_rejected"};
// A lead carries just its current stage, so the stage lists overlap to count the earlier steps
// too: one at "meeting" adds to contacted, replied and meetings at once.
constexpr std::array<std::string_view, 4> kContactedStages = {"contacted", "replied", "meeting",
                                                              "won"};
constexpr std::array<std::string_view, 4> kRepliedStages = {"replied", "meeting", "qualified",
                                                            "won"};
constexpr std::array<std::string_view, 2> kMeetingStages = {"meeting", "won"};

// The comparison is exact and case-sensitive. An empty text, which stands for a missing status or
// stage, matches none of the lists.
template <std::size_t N>
bool str_in_list(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// What the leads of one agent add up to; the counters start at zero and one lead may raise several
// of them.
struct AgentTally {
  std::int64_t found = 0, qualified = 0, contacted = 0, replied = 0, meetings = 0;
  std::vector<std::string> emails;
};

// The value at a path of object members; null when a step is missing or not an object.
const Json* at_path(const Json& v, std::initializer_list<std::string_view> path) {
  const Json* cur = &v;
  // The result points into the value passed in, so it is valid only while that value lives
  // unchanged. An empty path gives the value itself.
  for (std::string_view key : path) {
    if (!cur->is_object()) return nullptr;
    const auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// The name in the charter wins over the row's own name column. Either one counts as missing when
// nothing is left after trimming, so a card is not left without a name.
std::string agent_name(const AgentRow& a) {
  if (const Json* n = at_path(a.charter_config, {"agent_name"}); n && n->is_string()) {
    std::string t = trim_unicode_white_space(n->get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  if (a.name) {
    std::string t = trim_unicode_white_space(*a.name);
    if (!t.empty()) return t;
  }
  return "Agent";
}

// Keeps the charter's order and its repeats, and drops entries that are not texts or are blank:
// ["France", 3, " "] gives just "France".
std::vector<std::string> agent_markets(const AgentRow& a) {
  std::vector<std::string> out;
  const Json* m = at_path(a.charter_config, {"icp", "markets"});
  if (!m || !m->is_array()) return out;
  for (const auto& e : *m) {
    if (!e.is_string()) continue;
    std::string t = trim_unicode_white_space(e.get_ref<const std::string&>());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// Only a whole number from 1 up that fits 64 signed bits; 20.0 and "20" do not count.
std::int64_t agent_target(const AgentRow& a) {
  const Json* t = at_path(a.charter_config, {"scope", "companies_per_week"});
  if (!t) return 0;
  // Must come before the signed test, which also accepts unsigned numbers. The upper bound keeps a
  // value such as 2^63 from turning negative in the cast; it gives 0 instead.
  if (t->is_number_unsigned()) {
    const auto v = t->get<std::uint64_t>();
    return v >= 1 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(v)
               : 0;
  }
  // A parsed number that gets here is negative, because the parser stores the others as unsigned;
  // -5 becomes 0.
  if (t->is_number_integer()) return std::max<std::int64_t>(t->get<std::int64_t>(), 0);
  return 0;
}

ServiceRequest table_request(const Session& s, std::string url) {
  ServiceRequest req;
  req.url = std::move(url);
  req.apikey = s.conn.anon_key;
  req.access_token = s.access_token;
  return req;
}

}  // namespace

std::vector<AgentCard> agent_cards(const std::vector<AgentRow>& agents,
                                   const std::vector<LeadStatRow>& leads) {
  std::unordered_map<std::string, AgentTally> tallies;
  for (const auto& l : leads) {
    // The first lead of an agent creates its tally. Ids that belong to no listed agent get one as
    // well, which is simply not looked up later.
    AgentTally& t = tallies[l.agent_id];
    ++t.found;
    const std::string_view status = l.status ? std::string_view(*l.status) : "";
    const std::string_view stage = l.pipeline_stage ? std::string_view(*l.pipeline_stage) : "";
    if (str_in_list(status, kQualifiedStatuses)) ++t.qualified;
    if (str_in_list(stage, kContactedStages)) ++t.contacted;
    if (str_in_list(stage, kRepliedStages)) ++t.replied;
    if (str_in_list(stage, kMeetingStages)) ++t.meetings;
    // Leads without a usable address still count as found, so the list of addresses can be shorter
    // than that count.
    std::string email = contact_email(l.public_contact);
    if (!email.empty()) t.emails.push_back(std::move(email));
  }

  std::vector<AgentCard> cards;
  cards.reserve(agents.size());
  for (const auto& a : agents) {
    AgentCard c;
    c.id = a.id;
    c.name = agent_name(a);
    c.status = a.status.value_or("draft");
    c.markets = agent_markets(a);
    c.target = agent_target(a);
    // An agent without leads has no tally and keeps the zeros and the empty list of a new card.
    if (auto it = tallies.find(a.id); it != tallies.end()) {
      AgentTally& t = it->second;
      c.found = t.found;
      c.qualified = t.qualified;
      c.contacted = t.contacted;
      c.replied = t.replied;
      c.meetings = t.meetings;
      // Moved out of the tally, which relies on agent ids not repeating in the list: a second row
      // with the same id would get the counts but not the addresses.
      c.emails = std::move(t.emails);
    }
    cards.push_back(std::move(c));
  }
  return cards;
}

rt::Task<Result<std::vector<AgentCard>>> quor_agents(QuorContext ctx) {
  auto record = co_await load_conn(ctx, "agents");
  if (!record) co_return AppError::other(kConnectAgentsFirst);
  // Kept as a constant copy because both session refreshes below start from the same stored
  // record.
  const Conn loaded = *record;

  auto session = co_await quor_refresh_session(ctx, loaded);
  if (!session) co_return std::move(session).error();
  auto base = service_base(session->conn.url);
  if (!base) co_return std::move(base).error();
  ServiceRequest agents_req = table_request(
      *session, *base +
                    "/rest/v1/agents?archived=eq.false&select=id,name,status,charter_config"
                    "&order=created_at.desc");
  auto agents_answer = co_await send_service_request(ctx, std::move(agents_req));
  if (!agents_answer) co_return std::move(agents_answer).error();
  if (!is_success(*agents_answer))
    co_return AppError::other(
        refused_text("QuorAgents wouldn't return your agents", *agents_answer));
  auto agents = parse_service_list<AgentRow>(agents_answer->body);
  if (!agents) co_return std::move(agents).error();
  // Without agents there is nothing to tally, so the leads are not requested.
  if (agents->empty()) co_return std::vector<AgentCard>();

  // The leads request takes its key and token from this second session, while the base address
  // stays the one worked out from the first.
  auto again = co_await quor_refresh_session(ctx, loaded);
  if (!again) co_return std::move(again).error();
  ServiceRequest leads_req = table_request(
      *again, *base + "/rest/v1/leads?select=agent_id,status,pipeline_stage,public_contact");
  auto leads_answer = co_await send_service_request(ctx, std::move(leads_req));
  if (!leads_answer) co_return std::move(leads_answer).error();
  if (!is_success(*leads_answer))
    co_return AppError::other(
        refused_text("QuorAgents wouldn't return your agents' leads", *leads_answer));
  auto leads = parse_service_list<LeadStatRow>(leads_answer->body);
  if (!leads) co_return std::move(leads).error();
  co_return agent_cards(*agents, *leads);
}

}  // namespace qd
