#pragma once
// The outreach book: leads and the rejections that keep a person or company from being
// contacted again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct LeadDto {
  std::int64_t id = 0;
  std::string email, name, company, pathway, status, source, notes;
  std::int64_t created_at = 0;
  std::string agent_draft, agent_fit, agent_qualification;
  std::optional<std::int64_t> replied_at;
  std::optional<std::string> outcome;
  std::optional<std::string> country;
  std::optional<std::int64_t> follow_up_at;
};

struct RejectionDto {
  std::int64_t id = 0;
  std::string email, company, reason, note;
  bool pushed = false;
  std::int64_t created_at = 0;
};

// The address trimmed and lower-cased, or the error that refuses it (email_address_problem):
// an address that can't be searched for or mailed would hold up every lead asked with it.
Result<std::string> checked_lead_address(const std::string& email);

// A pasted or imported row that was refused: its place in the rows (from 1), what it held
// (shortened) and why.
struct RefusedLead {
  std::int64_t row = 0;
  std::string email;
  std::string error;
};

struct LeadImport {
  std::int64_t inserted = 0;
  std::vector<RefusedLead> refused;
};

Result<std::vector<LeadDto>> list_leads(sql::Connection& c);
struct NewLead {
  std::string email;
  std::optional<std::string> name, company, pathway, source, notes;
};
// Upsert by address: an existing lead keeps its row and takes only non-empty names.
Result<std::int64_t> add_lead(sql::Connection& c, const NewLead& lead);
// Inserts the new addresses in one transaction; a row whose address is refused is reported
// and the others go in.
Result<LeadImport> import_leads(sql::Connection& c, const std::vector<LeadInput>& rows,
                                const std::optional<std::string>& pathway,
                                const std::optional<std::string>& source);
Result<void> set_lead_pathway(sql::Connection& c, std::int64_t id, const std::string& pathway);
Result<void> set_lead_status(sql::Connection& c, std::int64_t id, const std::string& status);
// A closing outcome also clears the follow-up date and ends the lead's open sequences.
Result<void> set_lead_outcome(sql::Connection& c, std::int64_t lead_id,
                              const std::optional<std::string>& outcome);
Result<void> set_lead_followup(sql::Connection& c, std::int64_t lead_id,
                               std::optional<std::int64_t> at);
Result<std::vector<RejectionDto>> list_lead_rejections(sql::Connection& c);
Result<void> undo_lead_rejection(sql::Connection& c, std::int64_t id);
// With a reason, records a rejection first; then deletes the lead's sequences and the lead.
// One transaction: a failure changes nothing.
Result<void> delete_lead(sql::Connection& c, std::int64_t id,
                         const std::optional<std::string>& reason,
                         const std::optional<std::string>& note);

}  // namespace qd

QD_RECORD(qd::LeadDto, "LeadDto",
          {field("id", &LeadDto::id), field("email", &LeadDto::email),
           field("name", &LeadDto::name), field("company", &LeadDto::company),
           field("pathway", &LeadDto::pathway), field("status", &LeadDto::status),
           field("source", &LeadDto::source), field("notes", &LeadDto::notes),
           field("created_at", &LeadDto::created_at), field("agent_draft", &LeadDto::agent_draft),
           field("agent_fit", &LeadDto::agent_fit),
           field("agent_qualification", &LeadDto::agent_qualification),
           field("replied_at", &LeadDto::replied_at), field("outcome", &LeadDto::outcome),
           field("country", &LeadDto::country), field("follow_up_at", &LeadDto::follow_up_at)})
QD_RECORD(qd::RejectionDto, "RejectionDto",
          {field("id", &RejectionDto::id), field("email", &RejectionDto::email),
           field("company", &RejectionDto::company), field("reason", &RejectionDto::reason),
           field("note", &RejectionDto::note), field("pushed", &RejectionDto::pushed),
           field("created_at", &RejectionDto::created_at)})
QD_RECORD(qd::RefusedLead, "RefusedLead",
          {field("row", &RefusedLead::row), field("email", &RefusedLead::email),
           field("error", &RefusedLead::error)})
QD_RECORD(qd::LeadImport, "LeadImport",
          {field("inserted", &LeadImport::inserted), field("refused", &LeadImport::refused)})
