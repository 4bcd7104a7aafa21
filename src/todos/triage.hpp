#pragma once
// Labels unread inbox mail "todo" or "fyi" from what the user did before with mail from the
// same sender and domain.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct TriageDto {
  std::int64_t id = 0;
  std::string label;
  std::string reason;
};

// The newest 500 unread, not hidden inbox messages, each with its label and reason.
Result<std::vector<TriageDto>> triage_todos(sql::Connection& c);

}  // namespace qd

QD_RECORD(qd::TriageDto, "TriageDto",
          {field("id", &TriageDto::id), field("label", &TriageDto::label),
           field("reason", &TriageDto::reason)})
