#pragma once
// The to-do list and its per-message side records: prepared reply drafts, classification
// verdicts (and the price requests built from them) and the marks that hide a to-do.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/message_key.hpp"
#include "store/message_record.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::int64_t kDefaultTodoLimit = 2000;
inline constexpr std::int64_t kDefaultPriceRequestLimit = 500;

struct AutoDraftDto : MessageKey {
  std::string draft_text;
  std::int64_t created_at = 0;
};

struct EmailVerdictDto : MessageKey {
  std::string verdict;
};

// Unread, unanswered inbox mail that is neither snoozed nor hidden, newest first; without
// bodies the rows carry NULL in body_text and body_html.
Result<std::vector<MessageDto>> list_todos(sql::Connection& c, std::optional<std::int64_t> limit,
                                           bool with_bodies = true);

// A second save replaces the text and the time and keeps the first message_id.
Result<void> save_auto_draft(sql::Connection& c, const MessageKey& k,
                             const std::optional<std::string>& message_id,
                             const std::string& draft_text);
Result<std::vector<AutoDraftDto>> list_auto_drafts(sql::Connection& c);
Result<void> delete_auto_draft(sql::Connection& c, const MessageKey& k);

// A new verdict keeps the row's `dismissed` flag and message_id.
Result<void> save_email_class(sql::Connection& c, const MessageKey& k,
                              const std::optional<std::string>& message_id,
                              const std::string& verdict, const std::string& reason);
Result<std::vector<EmailVerdictDto>> list_email_verdicts(sql::Connection& c);
// Unanswered mail of any folder classed "buyer" and not dismissed, newest first.
Result<std::vector<MessageDto>> list_price_requests(sql::Connection& c,
                                                    std::optional<std::int64_t> limit);
Result<void> dismiss_price_request(sql::Connection& c, const MessageKey& k);

// Hiding a hidden message keeps the first row.
Result<void> hide_from_todo(sql::Connection& c, const MessageKey& k,
                            const std::optional<std::string>& message_id);
Result<void> unhide_from_todo(sql::Connection& c, const MessageKey& k);
Result<std::vector<MessageKey>> list_todo_hidden(sql::Connection& c);

}  // namespace qd

QD_RECORD(qd::AutoDraftDto, "AutoDraftDto",
          {field("account_id", &AutoDraftDto::account_id), field("folder", &AutoDraftDto::folder),
           field("uid", &AutoDraftDto::uid), field("draft_text", &AutoDraftDto::draft_text),
           field("created_at", &AutoDraftDto::created_at)})
QD_RECORD(qd::EmailVerdictDto, "EmailVerdictDto",
          {field("account_id", &EmailVerdictDto::account_id),
           field("folder", &EmailVerdictDto::folder), field("uid", &EmailVerdictDto::uid),
           field("verdict", &EmailVerdictDto::verdict)})
