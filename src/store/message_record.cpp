/*
 * Binds the generic record reader and writer to MessageDto, so that reading rows and writing JSON
 * both go by the one field list registered for it.
 */
#include "store/message_record.hpp"

#include "store/row_record.hpp"

namespace qd {

Result<MessageDto> message_from_row(const sql::Row& row) {
  return sql::read_row<MessageDto>(row);
}

Result<std::vector<MessageDto>> message_rows(sql::Connection& c, std::string_view sql,
                                             const sql::Params& params) {
  return sql::query_records<MessageDto>(c, sql, params);
}

OJson serialize_message_dto(const MessageDto& m) {
  return rec::write_record(m);
}

OJson serialize_message_list(const std::vector<MessageDto>& list) {
  return rec::write_record_list(list);
}

}  // namespace qd
