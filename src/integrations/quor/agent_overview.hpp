#pragma once
// The user's research agents, each with its settings and what it has achieved so far.
#include <cstdint>
#include <string>
#include <vector>

#include "integrations/quor/quor_context.hpp"
#include "integrations/quor/service_records.hpp"
#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

struct AgentCard {
  std::string id;
  std::string name;
  std::string status;
  std::vector<std::string> markets;
  std::int64_t target = 0;  // companies per week
  std::int64_t found = 0;
  std::int64_t qualified = 0;
  std::int64_t contacted = 0;
  std::int64_t replied = 0;
  std::int64_t meetings = 0;
  std::vector<std::string> emails;  // lower-cased, in the leads' order, repeats kept
};

// One card per agent in the agents' order, with the tallies of the leads that name it; leads
// of agents not listed are dropped. Linear in agents plus leads.
std::vector<AgentCard> agent_cards(const std::vector<AgentRow>& agents,
                                   const std::vector<LeadStatRow>& leads);

rt::Task<Result<std::vector<AgentCard>>> quor_agents(QuorContext ctx);


}  // namespace qd

QD_RECORD(qd::AgentCard, "AgentCard",
          {field("id", &AgentCard::id), field("name", &AgentCard::name),
           field("status", &AgentCard::status), field("markets", &AgentCard::markets),
           field("target", &AgentCard::target), field("found", &AgentCard::found),
           field("qualified", &AgentCard::qualified), field("contacted", &AgentCard::contacted),
           field("replied", &AgentCard::replied), field("meetings", &AgentCard::meetings),
           field("emails", &AgentCard::emails)})
