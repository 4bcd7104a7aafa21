/*
 * Ends a lead's outreach in two updates with no transaction of its own; a caller that needs both
 * or neither opens one, as set_lead_outcome does.
 */
#include "outreach/lead_state.hpp"

namespace qd {

Result<void> close_lead_sequences(sql::Connection& c, std::int64_t lead_id) {
  QD_TRY(
      c.execute("UPDATE sequences SET status='replied' WHERE lead_id=?1 AND status IN "
                "('active','paused','draft')",
                {lead_id}));
  QD_TRY(
      c.execute("UPDATE sequence_touches SET status='stopped' WHERE status IN "
                "('scheduled','sending','failed','pending') AND sequence_id IN (SELECT id FROM "
                "sequences WHERE lead_id=?1)",
                {lead_id}));
  return {};
}

}  // namespace qd
