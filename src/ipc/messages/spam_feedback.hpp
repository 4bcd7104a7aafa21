#pragma once
// The user's spam verdicts, kept for the spam filter's training.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "ipc/command_args.hpp"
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

  // Also the arguments of record_spam_feedback, under these keys.
  static constexpr auto args() {
    using S = SpamFeedback;
    return std::tuple{ipc::arg("accountId", &S::account_id),
                      ipc::arg("folder", &S::folder),
                      ipc::arg("uid", &S::uid),
                      ipc::arg("messageId", &S::message_id),
                      ipc::arg("fromAddr", &S::from_addr),
                      ipc::arg("subject", &S::subject),
                      ipc::arg("verdict", &S::verdict)};
  }
};

Result<void> ensure_spam_feedback_table(sql::Connection& c);
Result<void> record_spam_feedback(sql::Connection& c, const SpamFeedback& f);
// 0 when the count fails; a failure to create the table is returned.
Result<std::int64_t> spam_feedback_count(sql::Connection& c);

}  // namespace qd
