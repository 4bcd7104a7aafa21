#pragma once
// The first step of the lead synchronisation: the leads the user's research agents released,
// brought into the outreach book, never past the do-not-contact list or an earlier
// rejection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "integrations/quor/quor_context.hpp"
#include "integrations/quor/service_records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "store/sqlite.hpp"

namespace qd {

// What one released lead may put into the book, as a calendar from outside may: texts
// without NUL, cut on a character boundary. A longer qualification (JSON, which a cut would
// break) is left out; a lead whose id or address is longer is not imported (both name it).
inline constexpr std::size_t kMaxLeadNameBytes = 1024;  // and company, country, pathway
inline constexpr std::size_t kMaxLeadFitBytes = 4096;
inline constexpr std::size_t kMaxLeadDraftBytes = 65536;
inline constexpr std::size_t kMaxLeadQualificationBytes = 65536;
inline constexpr std::size_t kMaxLeadKeyBytes = 1024;  // id and address

// The do-not-contact list as sets of trimmed, lower-cased texts; empty ones left out.
struct SuppressionSets {
  std::unordered_set<std::string> domains;
  std::unordered_set<std::string> companies;
};
SuppressionSets suppression_sets(const std::vector<Suppression>& list);

// The outreach pathway of a released lead: its own when it names one, else one chosen from
// its buyer type and country.
std::string agent_lead_pathway(const AgentLead& lead);

struct PullCounts {
  std::int64_t pulled = 0;
  std::int64_t suppressed = 0;
};

// Writes the leads into `leads` (matched by address without regard to ASCII case), within
// the limits above, skipping those without an address and counting the suppressed ones. A failing
// statement ends the import with its error; the leads written before it stay.
Result<void> import_agent_leads(sql::Connection& c, const std::vector<AgentLead>& leads,
                                const SuppressionSets& sets, PullCounts& counts);

// Fetches the do-not-contact list and the released leads, then imports them under one hold
// of the store.
rt::Task<Result<void>> pull_agent_leads(const QuorContext& ctx, const Conn& agents,
                                        PullCounts& counts);

}  // namespace qd
