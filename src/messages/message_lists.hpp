#pragma once
// The folder listing, the attachment list and the spam folder's count.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/message_record.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::int64_t kDefaultListLimit = 200;
inline constexpr std::int64_t kDefaultDocumentsLimit = 300;

// Newest first, snoozed messages left out; a negative limit lists everything. Without bodies
// each row carries NULL in body_text and body_html and is otherwise the same.
Result<std::vector<MessageDto>> list_messages(sql::Connection& c,
                                              std::optional<std::int64_t> account_id,
                                              const std::string& folder,
                                              std::optional<std::int64_t> limit,
                                              bool with_bodies = true);

// Messages with attachments in every account and folder, snoozed ones included.
Result<std::vector<MessageDto>> documents(sql::Connection& c, std::optional<std::int64_t> limit);

// Messages in the local spam folder; 0 when the count fails.
std::int64_t spam_local_count(sql::Connection& c);

}  // namespace qd
