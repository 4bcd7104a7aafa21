#pragma once
// MessageDto: a cached message as the page sees it, and the reader of the 18-column query.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct MessageDto {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::string message_id;
  std::string name;
  std::string from_addr;
  std::string subject;
  std::string snippet;
  std::int64_t date_ts = 0;
  bool seen = false;
  bool flagged = false;
  bool answered = false;
  bool has_attach = false;
  std::optional<std::string> body_text;
  std::optional<std::string> body_html;
  std::string to_addrs;
  std::string cc;
};

// The select list every message query uses, in the reader's column order.
inline constexpr const char* kMessageColumns =
    "id, account_id, folder, uid, COALESCE(message_id,''), "
    "COALESCE(NULLIF(from_name,''), from_addr), COALESCE(from_addr,''), COALESCE(subject,''), "
    "COALESCE(snippet,''), COALESCE(date_ts,0), seen, flagged, answered, has_attach, body_text, "
    "body_html, COALESCE(to_addrs,''), COALESCE(cc,'')";

// Reads one row of the 18 message columns; a NULL or a wrong storage class fails.
Result<MessageDto> message_from_row(const sql::Row& row);

// Collects every row; the first unreadable row fails the whole list.
Result<std::vector<MessageDto>> message_rows(sql::Connection& c, std::string_view sql,
                                             const sql::Params& params);

OJson serialize_message_dto(const MessageDto& m);
OJson serialize_message_list(const std::vector<MessageDto>& list);

}  // namespace qd
