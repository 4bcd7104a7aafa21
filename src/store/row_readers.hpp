#pragma once
// Row readers shared by background tasks and asynchronous commands: each turns one row of
// its caller's statement, read by column name, into a record. Stopping collections end with the
// first unreadable row (or statement error) and return it; skipping collections leave such
// rows out and end quietly on a statement error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/record_codecs.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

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

// A scheduled message due to go out. Its attachments stay in their stored text until the
// sender reads them, so that a text that does not parse fails that one message.
struct DueOutboxRow : SendInput {
  std::int64_t id = 0;
  std::string attachments_json;
};

struct IdTextRow {
  std::int64_t id = 0;
  std::string text;
};

}  // namespace qd

QD_RECORD(qd::RepliedLeadRow, "RepliedLeadRow",
          {field("id", &RepliedLeadRow::id), field("email", &RepliedLeadRow::email),
           field("name", &RepliedLeadRow::name), field("company", &RepliedLeadRow::company),
           field("remote_id", &RepliedLeadRow::remote_id)})
// `replied` has no column: it follows from the status.
QD_RECORD(qd::LeadProgressRow, "LeadProgressRow",
          {field("remote_id", &LeadProgressRow::remote_id),
           field("pathway", &LeadProgressRow::pathway), field("status", &LeadProgressRow::status),
           field("replied", &LeadProgressRow::replied, D),
           field("touches_sent", &LeadProgressRow::touches_sent),
           field("last_touch_at", &LeadProgressRow::last_touch_at)})
QD_RECORD(qd::ActiveSequenceRow, "ActiveSequenceRow",
          {field("sequence_id", &ActiveSequenceRow::sequence_id),
           field("lead_id", &ActiveSequenceRow::lead_id),
           field("email", &ActiveSequenceRow::email)})
QD_RECORD(qd::DueOutboxRow, "DueOutboxRow",
          {field("id", &DueOutboxRow::id), field("account_id", &DueOutboxRow::account_id),
           field("to", &DueOutboxRow::to, R, "to_addrs"), field("cc", &DueOutboxRow::cc),
           field("bcc", &DueOutboxRow::bcc), field("subject", &DueOutboxRow::subject),
           field("body", &DueOutboxRow::body), field("html", &DueOutboxRow::html),
           field("in_reply_to", &DueOutboxRow::in_reply_to),
           field("attachments", &DueOutboxRow::attachments, D),
           field("attachments_json", &DueOutboxRow::attachments_json)})
QD_RECORD(qd::IdTextRow, "IdTextRow",
          {field("id", &IdTextRow::id), field("text", &IdTextRow::text)})

namespace qd {

// One row.
Result<ActiveSequenceRow> active_sequence_row(const sql::Row& r);

// Whole collections with each reader's policy.
Result<std::vector<RepliedLeadRow>> replied_lead_rows(sql::Connection& c, std::string_view sql,
                                                      const sql::Params& p = {});
Result<std::vector<LeadProgressRow>> lead_progress_rows(sql::Connection& c, std::string_view sql,
                                                        const sql::Params& p = {});
std::vector<ActiveSequenceRow> active_sequence_rows(sql::Connection& c, std::string_view sql,
                                                    const sql::Params& p = {});
std::vector<DueOutboxRow> due_outbox_rows(sql::Connection& c, std::string_view sql,
                                          const sql::Params& p = {});
std::vector<IdTextRow> id_text_rows_ok(sql::Connection& c, std::string_view sql,
                                       const sql::Params& p = {});

}  // namespace qd
