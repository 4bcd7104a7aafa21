#include "store/message_record.hpp"

namespace qd {

Result<MessageDto> message_from_row(const sql::Row& row) {
  MessageDto m;
  QD_TRY_ASSIGN(m.id, row.get<std::int64_t>(0));
  QD_TRY_ASSIGN(m.account_id, row.get<std::int64_t>(1));
  QD_TRY_ASSIGN(m.folder, row.get<std::string>(2));
  QD_TRY_ASSIGN(m.uid, row.get<std::int64_t>(3));
  QD_TRY_ASSIGN(m.message_id, row.get<std::string>(4));
  QD_TRY_ASSIGN(m.name, row.get<std::string>(5));
  QD_TRY_ASSIGN(m.from_addr, row.get<std::string>(6));
  QD_TRY_ASSIGN(m.subject, row.get<std::string>(7));
  QD_TRY_ASSIGN(m.snippet, row.get<std::string>(8));
  QD_TRY_ASSIGN(m.date_ts, row.get<std::int64_t>(9));
  QD_TRY_ASSIGN(m.seen, row.get<bool>(10));
  QD_TRY_ASSIGN(m.flagged, row.get<bool>(11));
  QD_TRY_ASSIGN(m.answered, row.get<bool>(12));
  QD_TRY_ASSIGN(m.has_attach, row.get<bool>(13));
  QD_TRY_ASSIGN(m.body_text, row.get<std::optional<std::string>>(14));
  QD_TRY_ASSIGN(m.body_html, row.get<std::optional<std::string>>(15));
  QD_TRY_ASSIGN(auto to, row.get<std::optional<std::string>>(16));
  QD_TRY_ASSIGN(auto cc, row.get<std::optional<std::string>>(17));
  m.to_addrs = to.value_or("");
  m.cc = cc.value_or("");
  return m;
}

Result<std::vector<MessageDto>> message_rows(sql::Connection& c, std::string_view sql,
                                             const sql::Params& params) {
  return c.query_map(sql, params, message_from_row);
}

OJson serialize_message_dto(const MessageDto& m) {
  OJson j = OJson::object();
  j["id"] = m.id;
  j["account_id"] = m.account_id;
  j["folder"] = m.folder;
  j["uid"] = m.uid;
  j["message_id"] = m.message_id;
  j["name"] = m.name;
  j["from_addr"] = m.from_addr;
  j["subject"] = m.subject;
  j["snippet"] = m.snippet;
  j["date_ts"] = m.date_ts;
  j["seen"] = m.seen;
  j["flagged"] = m.flagged;
  j["answered"] = m.answered;
  j["has_attach"] = m.has_attach;
  j["body_text"] = m.body_text ? OJson(*m.body_text) : OJson(nullptr);
  j["body_html"] = m.body_html ? OJson(*m.body_html) : OJson(nullptr);
  j["to_addrs"] = m.to_addrs;
  j["cc"] = m.cc;
  return j;
}

OJson serialize_message_list(const std::vector<MessageDto>& list) {
  OJson arr = OJson::array();
  for (const auto& m : list) arr.push_back(serialize_message_dto(m));
  return arr;
}

}  // namespace qd
