#pragma once
// quor_sync: the outreach book and the maker's two services kept in step, in five steps
// (pull, stage report, rejection push, client promotion, outreach status).
#include <cstdint>

#include "integrations/quor/quor_context.hpp"
#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

inline constexpr const char* kSyncAlreadyRunning = "A pipeline sync is already running.";

struct QuorSyncResult {
  std::int64_t pulled = 0;
  std::int64_t suppressed = 0;
  std::int64_t promoted = 0;
  std::int64_t statuses = 0;
};

// One run at a time: a second call while one runs fails at once.
rt::Task<Result<QuorSyncResult>> quor_sync(QuorContext ctx);

}  // namespace qd

QD_RECORD(qd::QuorSyncResult, "QuorSyncResult",
          {field("pulled", &QuorSyncResult::pulled),
           field("suppressed", &QuorSyncResult::suppressed),
           field("promoted", &QuorSyncResult::promoted),
           field("statuses", &QuorSyncResult::statuses)})
