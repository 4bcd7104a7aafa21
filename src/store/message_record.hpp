#pragma once
// MessageDto: a cached message as the page sees it, and the reader of the message query.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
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
  std::string bcc;
};

// A text field whose NULL column reads as "": the recipients are absent on many messages,
// and a statement that selects them unwrapped still reads.
template <class T>
rec::Field<T> null_as_empty(rec::Field<T> f) {
  f.from_cell = [inner = std::move(f.from_cell)](rec::Cell& c, T& r) {
    if (std::holds_alternative<std::monostate>(c)) c = std::string();
    return inner(c, r);
  };
  return f;
}

}  // namespace qd

QD_RECORD(qd::MessageDto, "MessageDto",
          {field("id", &MessageDto::id), field("account_id", &MessageDto::account_id),
           field("folder", &MessageDto::folder), field("uid", &MessageDto::uid),
           field("message_id", &MessageDto::message_id), field("name", &MessageDto::name),
           field("from_addr", &MessageDto::from_addr), field("subject", &MessageDto::subject),
           field("snippet", &MessageDto::snippet), field("date_ts", &MessageDto::date_ts),
           field("seen", &MessageDto::seen), field("flagged", &MessageDto::flagged),
           field("answered", &MessageDto::answered), field("has_attach", &MessageDto::has_attach),
           field("body_text", &MessageDto::body_text), field("body_html", &MessageDto::body_html),
           null_as_empty(field("to_addrs", &MessageDto::to_addrs)),
           null_as_empty(field("cc", &MessageDto::cc)),
           null_as_empty(field("bcc", &MessageDto::bcc))})

namespace qd {

// The select list every message query uses; each column carries its field's name. A bare
// name in ORDER BY means the result column, so a statement ordering by the stored value
// qualifies it (messages.date_ts): the alias would sort missing dates as 0 and bypass the
// date indexes.
// Both select lists are this one text around the bodies' two columns, so they cannot drift apart.
#define QD_MESSAGE_COLUMNS(bodies)                                                           \
  "id, account_id, folder, uid, COALESCE(message_id,'') AS message_id, "                     \
  "COALESCE(NULLIF(from_name,''), from_addr) AS name, COALESCE(from_addr,'') AS from_addr, " \
  "COALESCE(subject,'') AS subject, COALESCE(snippet,'') AS snippet, "                       \
  "COALESCE(date_ts,0) AS date_ts, seen, flagged, answered, has_attach, " bodies             \
  ", COALESCE(to_addrs,'') AS to_addrs, COALESCE(cc,'') AS cc, COALESCE(bcc,'') AS bcc"
inline constexpr const char* kMessageColumns = QD_MESSAGE_COLUMNS("body_text, body_html");

// The same select list with the bodies left as NULL: a list that only draws rows need not read,
// encode and send every body; the body is read when the message is opened.
inline constexpr const char* kMessageColumnsWithoutBodies =
    QD_MESSAGE_COLUMNS("NULL AS body_text, NULL AS body_html");
#undef QD_MESSAGE_COLUMNS

// Reads one row of the message columns by name; a NULL or a wrong storage class fails.
Result<MessageDto> message_from_row(const sql::Row& row);

// Collects every row; the first unreadable row fails the whole list.
Result<std::vector<MessageDto>> message_rows(sql::Connection& c, std::string_view sql,
                                             const sql::Params& params);

OJson serialize_message_dto(const MessageDto& m);
OJson serialize_message_list(const std::vector<MessageDto>& list);

}  // namespace qd
