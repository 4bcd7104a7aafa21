#pragma once
// The user's spam verdicts, kept for the spam filter's training.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct SpamFeedback {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::optional<std::string> message_id;
  std::string from_addr;
  std::string subject;
  std::string verdict;  // "spam" or "not_spam" by convention; stored as given
};

Result<void> ensure_spam_feedback_table(sql::Connection& c);
Result<void> record_spam_feedback(sql::Connection& c, const SpamFeedback& f);
// 0 when the count fails; a failure to create the table is returned.
Result<std::int64_t> spam_feedback_count(sql::Connection& c);

}  // namespace qd
