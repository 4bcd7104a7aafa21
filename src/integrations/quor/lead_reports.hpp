#pragma once
// Steps two to five of the lead synchronisation: each imported lead's pipeline stage and the
// user's rejections reported to Quor Agents, replied and booked leads promoted to QuorEngine
// clients, and those clients' outreach status kept up to date. A delivery that fails is
// logged and tried again on the next run: the store remembers what was delivered.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "integrations/quor/quor_context.hpp"
#include "integrations/quor/service_records.hpp"
#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct StageCandidate {
  std::int64_t id = 0;
  std::string quor_lead_id;
  std::string status;
  std::string quor_pushed_stage;  // empty when none was accepted yet
  std::int64_t sent = 0;          // touches delivered
};

struct UnpushedRejection {
  std::int64_t id = 0;
  std::string quor_lead_id;
  std::string reason;
  std::string note;
};

// "meeting", "replied", "lost" or "contacted" from the lead's status and delivered touches;
// none when there is nothing to report.
std::optional<std::string> pipeline_stage_for_lead(const std::string& status,
                                                   std::int64_t sent_count);

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ" (UTC).
std::string utc_seconds_text(std::int64_t seconds);
// RFC 3339 in UTC with +00:00, the fraction only when there is one (3, 6 or 9 digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// Records the lead's stage (or its rejection) at Quor Agents.
rt::Task<Result<void>> quor_agents_patch_lead(const QuorContext& ctx, const Conn& agents,
                                              std::string lead_id, std::string stage,
                                              Json outreach);

rt::Task<Result<void>> report_stages(const QuorContext& ctx, const Conn& agents);
rt::Task<Result<void>> push_rejections(const QuorContext& ctx, const Conn& agents);
// The number of clients created at QuorEngine.
rt::Task<Result<std::int64_t>> promote_replied_leads(const QuorContext& ctx, const Conn& engine);
// The number of outreach statuses QuorEngine accepted.
rt::Task<Result<std::int64_t>> push_outreach_statuses(const QuorContext& ctx, const Conn& engine);

}  // namespace qd

QD_RECORD(qd::StageCandidate, "StageCandidate",
          {field("id", &StageCandidate::id), field("quor_lead_id", &StageCandidate::quor_lead_id),
           field("status", &StageCandidate::status),
           field("quor_pushed_stage", &StageCandidate::quor_pushed_stage),
           field("sent", &StageCandidate::sent)})
QD_RECORD(qd::UnpushedRejection, "UnpushedRejection",
          {field("id", &UnpushedRejection::id),
           field("quor_lead_id", &UnpushedRejection::quor_lead_id),
           field("reason", &UnpushedRejection::reason), field("note", &UnpushedRejection::note)})
