#pragma once
// Messages held back to be sent later by the background worker.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct OutboxDto {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string to_addrs;
  std::string subject;
  std::int64_t send_at = 0;
  std::string status;
  std::optional<std::string> error;
  std::int64_t attach_count = 0;
};

// Queues the message as "pending" for send_at (a past time makes it due at once).
Result<std::int64_t> schedule_message(sql::Connection& c, const SendInput& in,
                                      std::int64_t send_at);
// Pending, failed and sending rows, earliest first.
Result<std::vector<OutboxDto>> list_outbox(sql::Connection& c);
// Deletes the row unless the worker is sending it.
Result<void> cancel_outbox(sql::Connection& c, std::int64_t id);

OJson outbox_json(const std::vector<OutboxDto>& list);

}  // namespace qd

// Written to the page field by field, in this order.
QD_RECORD(qd::OutboxDto, "OutboxDto",
          {field("id", &OutboxDto::id), field("account_id", &OutboxDto::account_id),
           field("to_addrs", &OutboxDto::to_addrs), field("subject", &OutboxDto::subject),
           field("send_at", &OutboxDto::send_at), field("status", &OutboxDto::status),
           field("error", &OutboxDto::error), field("attach_count", &OutboxDto::attach_count)})
