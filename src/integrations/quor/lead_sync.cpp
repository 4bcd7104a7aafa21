#include "integrations/quor/lead_sync.hpp"

#include <atomic>

#include "integrations/quor/lead_pull.hpp"
#include "integrations/quor/lead_reports.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// Two runs side by side could each find no client for a lead and create it twice.
std::atomic<bool> sync_running{false};

// Clears the flag on every way out of the run.
struct SyncFlight {
  bool held = false;
  SyncFlight() : held(!sync_running.exchange(true)) {}
  ~SyncFlight() {
    if (held) sync_running.store(false);
  }
  SyncFlight(const SyncFlight&) = delete;
  SyncFlight& operator=(const SyncFlight&) = delete;
};

QuorSyncResult sync_result(const PullCounts& pull, std::int64_t promoted, std::int64_t statuses) {
  QuorSyncResult r;
  r.pulled = pull.pulled;
  r.suppressed = pull.suppressed;
  r.promoted = promoted;
  r.statuses = statuses;
  return r;
}

}  // namespace

rt::Task<Result<QuorSyncResult>> quor_sync(QuorContext ctx) {
  SyncFlight flight;
  if (!flight.held) co_return AppError::other(kSyncAlreadyRunning);

  PullCounts pull;
  if (auto agents = co_await load_conn(ctx, "agents")) {
    auto pulled = co_await pull_agent_leads(ctx, *agents, pull);
    if (!pulled) co_return std::move(pulled).error();
  }
  if (auto agents = co_await load_conn(ctx, "agents")) {
    auto reported = co_await report_stages(ctx, *agents);
    if (!reported) co_return std::move(reported).error();
  }
  if (auto agents = co_await load_conn(ctx, "agents")) {
    auto pushed = co_await push_rejections(ctx, *agents);
    if (!pushed) co_return std::move(pushed).error();
  }
  auto engine = co_await load_conn(ctx, "engine");
  if (!engine) co_return sync_result(pull, 0, 0);
  auto promoted = co_await promote_replied_leads(ctx, *engine);
  if (!promoted) co_return std::move(promoted).error();
  auto statuses = co_await push_outreach_statuses(ctx, *engine);
  if (!statuses) co_return std::move(statuses).error();
  co_return sync_result(pull, *promoted, *statuses);
}

}  // namespace qd
