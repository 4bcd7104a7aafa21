#pragma once
// The record of the assistant's drafts: what it was asked, what it read, what it wrote and,
// once the message went out, what the user actually sent.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// A finalised draft whose sent text differs from it.
struct CorrectionDto {
  std::string kind;
  std::string prompt;
  std::string draft;
  std::string final_text;
};

}  // namespace qd

QD_RECORD(qd::CorrectionDto, "CorrectionDto",
          {field("kind", &CorrectionDto::kind), field("prompt", &CorrectionDto::prompt),
           field("draft", &CorrectionDto::draft), field("final_text", &CorrectionDto::final_text)})

namespace qd {

// The new draft's id.
Result<std::int64_t> record_tolvin_draft(sql::Connection& c, const TolvinDraftInput& in);

// Stores the text that went out (again: overwrites it, the flag and the time).
Result<void> finalize_tolvin_draft(sql::Connection& c, std::int64_t id,
                                   const std::string& final_text, bool inserted);

// The most recent finalised drafts whose sent text differs from the draft after trimming,
// newest first; `limit` is clamped to 1..30.
Result<std::vector<CorrectionDto>> tolvin_corrections(sql::Connection& c, std::int64_t limit);

}  // namespace qd
