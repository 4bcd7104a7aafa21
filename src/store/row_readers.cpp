#include "store/row_readers.hpp"

namespace qd {

Result<InviteScanRow> invite_scan_row(const sql::Row& r) {
  InviteScanRow x;
  QD_TRY_ASSIGN(x.folder, r.get<std::string>(0));
  QD_TRY_ASSIGN(x.uid, r.get<std::int64_t>(1));
  return x;
}

Result<RepliedLeadRow> replied_lead_row(const sql::Row& r) {
  RepliedLeadRow x;
  QD_TRY_ASSIGN(x.id, r.get<std::int64_t>(0));
  QD_TRY_ASSIGN(x.email, r.get<std::string>(1));
  QD_TRY_ASSIGN(x.name, r.get<std::string>(2));
  QD_TRY_ASSIGN(x.company, r.get<std::string>(3));
  QD_TRY_ASSIGN(x.remote_id, r.get<std::optional<std::string>>(4));
  return x;
}

Result<LeadProgressRow> lead_progress_row(const sql::Row& r) {
  LeadProgressRow x;
  QD_TRY_ASSIGN(x.remote_id, r.get<std::string>(0));
  QD_TRY_ASSIGN(x.pathway, r.get<std::string>(1));
  QD_TRY_ASSIGN(x.status, r.get<std::string>(2));
  QD_TRY_ASSIGN(x.touches_sent, r.get<std::int64_t>(3));
  QD_TRY_ASSIGN(x.last_touch_at, r.get<std::optional<std::int64_t>>(4));
  x.replied = x.status == "replied";
  return x;
}

Result<ActiveSequenceRow> active_sequence_row(const sql::Row& r) {
  ActiveSequenceRow x;
  QD_TRY_ASSIGN(x.sequence_id, r.get<std::int64_t>(0));
  QD_TRY_ASSIGN(x.lead_id, r.get<std::int64_t>(1));
  QD_TRY_ASSIGN(x.email, r.get<std::string>(2));
  return x;
}

Result<DueOutboxRow> due_outbox_row(const sql::Row& r) {
  DueOutboxRow x;
  QD_TRY_ASSIGN(x.id, r.get<std::int64_t>(0));
  QD_TRY_ASSIGN(x.account_id, r.get<std::int64_t>(1));
  QD_TRY_ASSIGN(x.to_addrs, r.get<std::string>(2));
  QD_TRY_ASSIGN(x.cc, r.get<std::optional<std::string>>(3));
  QD_TRY_ASSIGN(x.bcc, r.get<std::optional<std::string>>(4));
  QD_TRY_ASSIGN(x.subject, r.get<std::string>(5));
  QD_TRY_ASSIGN(x.body, r.get<std::string>(6));
  QD_TRY_ASSIGN(x.html, r.get<std::optional<std::string>>(7));
  QD_TRY_ASSIGN(x.in_reply_to, r.get<std::optional<std::string>>(8));
  QD_TRY_ASSIGN(x.attachments_json, r.get<std::string>(9));
  return x;
}

Result<LocalEventRow> local_event_row(const sql::Row& r) {
  LocalEventRow x;
  QD_TRY_ASSIGN(x.id, r.get<std::int64_t>(0));
  QD_TRY_ASSIGN(x.summary, r.get<std::string>(1));
  QD_TRY_ASSIGN(x.location, r.get<std::string>(2));
  QD_TRY_ASSIGN(x.start_ts, r.get<std::int64_t>(3));
  QD_TRY_ASSIGN(x.end_ts, r.get<std::int64_t>(4));
  QD_TRY_ASSIGN(x.all_day, r.get<bool>(5));
  return x;
}

Result<std::int64_t> uid_row(const sql::Row& r) {
  return r.get<std::int64_t>(0);
}

Result<IdTextRow> id_text_row(const sql::Row& r) {
  IdTextRow x;
  QD_TRY_ASSIGN(x.id, r.get<std::int64_t>(0));
  QD_TRY_ASSIGN(x.text, r.get<std::string>(1));
  return x;
}

Result<std::vector<InviteScanRow>> invite_scan_rows(sql::Connection& c, std::string_view sql,
                                                    const sql::Params& p) {
  return c.query_map(sql, p, invite_scan_row);
}
Result<std::vector<RepliedLeadRow>> replied_lead_rows(sql::Connection& c, std::string_view sql,
                                                      const sql::Params& p) {
  return c.query_map(sql, p, replied_lead_row);
}
Result<std::vector<LeadProgressRow>> lead_progress_rows(sql::Connection& c, std::string_view sql,
                                                        const sql::Params& p) {
  return c.query_map(sql, p, lead_progress_row);
}
std::vector<ActiveSequenceRow> active_sequence_rows(sql::Connection& c, std::string_view sql,
                                                    const sql::Params& p) {
  return c.query_map_skipping(sql, p, active_sequence_row);
}
std::vector<DueOutboxRow> due_outbox_rows(sql::Connection& c, std::string_view sql,
                                          const sql::Params& p) {
  return c.query_map_skipping(sql, p, due_outbox_row);
}
std::vector<LocalEventRow> local_event_rows(sql::Connection& c, std::string_view sql,
                                            const sql::Params& p) {
  return c.query_map_skipping(sql, p, local_event_row);
}
Result<std::vector<std::int64_t>> uid_rows(sql::Connection& c, std::string_view sql,
                                           const sql::Params& p) {
  return c.query_map(sql, p, uid_row);
}
std::vector<IdTextRow> id_text_rows_ok(sql::Connection& c, std::string_view sql,
                                       const sql::Params& p) {
  return c.query_map_skipping(sql, p, id_text_row);
}

}  // namespace qd
