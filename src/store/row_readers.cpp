/*
 * Turns statement rows into typed records in two manners: the readers that return a Result can
 * hand a failure to the caller, while those that return a plain vector go through
 * query_records_skipping and have no way to report one.
 */
#include "store/row_readers.hpp"

#include "store/row_record.hpp"

namespace qd {

namespace {
// Sets replied from the status just read, by exact comparison, so "Replied" would give false. A
// failed read passes through with its error.
Result<LeadProgressRow> marked_replied(Result<LeadProgressRow> x) {
  if (x) x->replied = x->status == "replied";
  return x;
}
}  // namespace

Result<ActiveSequenceRow> active_sequence_row(const sql::Row& r) {
  return sql::read_row<ActiveSequenceRow>(r);
}

Result<std::vector<RepliedLeadRow>> replied_lead_rows(sql::Connection& c, std::string_view sql,
                                                      const sql::Params& p) {
  return sql::query_records<RepliedLeadRow>(c, sql, p);
}
Result<std::vector<LeadProgressRow>> lead_progress_rows(sql::Connection& c, std::string_view sql,
                                                        const sql::Params& p) {
  // One reader is built per query and kept in the lambda for all its rows; mutable lets calling it
  // change its state.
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
std::vector<IdTextRow> id_text_rows_ok(sql::Connection& c, std::string_view sql,
                                       const sql::Params& p) {
  return sql::query_records_skipping<IdTextRow>(c, sql, p);
}

}  // namespace qd
