#include "store/row_readers.hpp"

#include "store/row_record.hpp"

namespace qd {

Result<InviteScanRow> invite_scan_row(const sql::Row& r) {
  return sql::read_row<InviteScanRow>(r);
}

Result<RepliedLeadRow> replied_lead_row(const sql::Row& r) {
  return sql::read_row<RepliedLeadRow>(r);
}

namespace {
Result<LeadProgressRow> marked_replied(Result<LeadProgressRow> x) {
  if (x) x->replied = x->status == "replied";
  return x;
}
}  // namespace

Result<LeadProgressRow> lead_progress_row(const sql::Row& r) {
  return marked_replied(sql::read_row<LeadProgressRow>(r));
}

Result<ActiveSequenceRow> active_sequence_row(const sql::Row& r) {
  return sql::read_row<ActiveSequenceRow>(r);
}

Result<DueOutboxRow> due_outbox_row(const sql::Row& r) {
  return sql::read_row<DueOutboxRow>(r);
}

Result<LocalEventRow> local_event_row(const sql::Row& r) {
  return sql::read_row<LocalEventRow>(r);
}

Result<std::int64_t> uid_row(const sql::Row& r) {
  return r.get<std::int64_t>(0);
}

Result<IdTextRow> id_text_row(const sql::Row& r) {
  return sql::read_row<IdTextRow>(r);
}

Result<std::vector<InviteScanRow>> invite_scan_rows(sql::Connection& c, std::string_view sql,
                                                    const sql::Params& p) {
  return sql::query_records<InviteScanRow>(c, sql, p);
}
Result<std::vector<RepliedLeadRow>> replied_lead_rows(sql::Connection& c, std::string_view sql,
                                                      const sql::Params& p) {
  return sql::query_records<RepliedLeadRow>(c, sql, p);
}
Result<std::vector<LeadProgressRow>> lead_progress_rows(sql::Connection& c, std::string_view sql,
                                                        const sql::Params& p) {
  return c.query_map(sql, p,
                     [read = sql::record_reader<LeadProgressRow>()](const sql::Row& r) mutable {
                       return marked_replied(read(r));
                     });
}
std::vector<ActiveSequenceRow> active_sequence_rows(sql::Connection& c, std::string_view sql,
                                                    const sql::Params& p) {
  return sql::query_records_skipping<ActiveSequenceRow>(c, sql, p);
}
std::vector<DueOutboxRow> due_outbox_rows(sql::Connection& c, std::string_view sql,
                                          const sql::Params& p) {
  return sql::query_records_skipping<DueOutboxRow>(c, sql, p);
}
std::vector<LocalEventRow> local_event_rows(sql::Connection& c, std::string_view sql,
                                            const sql::Params& p) {
  return sql::query_records_skipping<LocalEventRow>(c, sql, p);
}
Result<std::vector<std::int64_t>> uid_rows(sql::Connection& c, std::string_view sql,
                                           const sql::Params& p) {
  return c.query_map(sql, p, uid_row);
}
std::vector<IdTextRow> id_text_rows_ok(sql::Connection& c, std::string_view sql,
                                       const sql::Params& p) {
  return sql::query_records_skipping<IdTextRow>(c, sql, p);
}

}  // namespace qd
