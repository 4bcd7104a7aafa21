#pragma once
// Creating a research agent and starting its research runs, on the maker's app server.
#include <cstdint>
#include <string>
#include <vector>

#include "integrations/quor/quor_context.hpp"
#include "integrations/quor/service_records.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

struct NewAgent {
  std::string agent_name;
  std::string company;
  std::string products;
  std::vector<std::string> markets;
  std::vector<std::string> buyer_types;
  std::int64_t per_week = 0;
};

// The creation request's body: every object's members in ascending key order, the weekly
// target clamped to 1..100, notifications to the address the user signed in with.
Json agent_charter(const NewAgent& a, const std::string& notify_email);

// The new agent's id.
rt::Task<Result<std::string>> quor_create_agent(QuorContext ctx, NewAgent a);

// An answer that cannot be used counts as "not run before, nothing found".
DiscoverResult read_discover_answer(const std::string& body);

rt::Task<Result<DiscoverResult>> quor_discover(QuorContext ctx, std::string agent_id);

}  // namespace qd
