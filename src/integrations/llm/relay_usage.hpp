#pragma once
// The relay plan's spend this month, as the relay reports it.
#include <cstdint>
#include <optional>
#include <string>

#include "integrations/llm/provider_request.hpp"
#include "lib/record_reader.hpp"

namespace qd::llm {

struct RelayUsage {
  std::string plan;
  std::string status;
  std::int64_t month_spend_micros = 0;
  std::optional<std::int64_t> cap_micros;  // none: no cap
  bool over_cap = false;
};

// Asks the relay with the stored relay token, whichever provider the user works with.
rt::Task<Result<RelayUsage>> ai_usage(LlmContext ctx);

}  // namespace qd::llm

QD_RECORD(qd::llm::RelayUsage, "Resp",
          {field("plan", &llm::RelayUsage::plan), field("status", &llm::RelayUsage::status),
           field("monthSpendMicros", &llm::RelayUsage::month_spend_micros),
           field("capMicros", &llm::RelayUsage::cap_micros, O),
           field("overCap", &llm::RelayUsage::over_cap)})
