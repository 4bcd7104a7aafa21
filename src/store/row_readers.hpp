#pragma once
// Row readers shared by background tasks and asynchronous commands: each turns one row of
// its caller's statement, read by position, into a record. Stopping collections end with the
// first unreadable row (or statement error) and return it; skipping collections leave such
// rows out and end quietly on a statement error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct InviteScanRow {
  std::string folder;
  std::int64_t uid = 0;
};

struct RepliedLeadRow {
  std::int64_t id = 0;
  std::string email;
  std::string name;
  std::string company;
  std::optional<std::string> remote_id;
};

struct LeadProgressRow {
  std::string remote_id;
  std::string pathway;
  std::string status;
  bool replied = false;  // status is exactly "replied"
  std::int64_t touches_sent = 0;
  std::optional<std::int64_t> last_touch_at;
};

struct ActiveSequenceRow {
  std::int64_t sequence_id = 0;
  std::int64_t lead_id = 0;
  std::string email;
};

struct DueOutboxRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string to_addrs;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> html;
  std::optional<std::string> in_reply_to;
  std::string attachments_json;
};

struct LocalEventRow {
  std::int64_t id = 0;
  std::string summary;
  std::string location;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  bool all_day = false;
};

struct IdTextRow {
  std::int64_t id = 0;
  std::string text;
};

// One row each.
Result<InviteScanRow> invite_scan_row(const sql::Row& r);
Result<RepliedLeadRow> replied_lead_row(const sql::Row& r);
Result<LeadProgressRow> lead_progress_row(const sql::Row& r);
Result<ActiveSequenceRow> active_sequence_row(const sql::Row& r);
Result<DueOutboxRow> due_outbox_row(const sql::Row& r);
Result<LocalEventRow> local_event_row(const sql::Row& r);
Result<std::int64_t> uid_row(const sql::Row& r);
Result<IdTextRow> id_text_row(const sql::Row& r);

// Whole collections with each reader's policy.
Result<std::vector<InviteScanRow>> invite_scan_rows(sql::Connection& c, std::string_view sql,
                                                    const sql::Params& p = {});
Result<std::vector<RepliedLeadRow>> replied_lead_rows(sql::Connection& c, std::string_view sql,
                                                      const sql::Params& p = {});
Result<std::vector<LeadProgressRow>> lead_progress_rows(sql::Connection& c, std::string_view sql,
                                                        const sql::Params& p = {});
std::vector<ActiveSequenceRow> active_sequence_rows(sql::Connection& c, std::string_view sql,
                                                    const sql::Params& p = {});
std::vector<DueOutboxRow> due_outbox_rows(sql::Connection& c, std::string_view sql,
                                          const sql::Params& p = {});
std::vector<LocalEventRow> local_event_rows(sql::Connection& c, std::string_view sql,
                                            const sql::Params& p = {});
Result<std::vector<std::int64_t>> uid_rows(sql::Connection& c, std::string_view sql,
                                           const sql::Params& p = {});
std::vector<IdTextRow> id_text_rows_ok(sql::Connection& c, std::string_view sql,
                                       const sql::Params& p = {});

}  // namespace qd
