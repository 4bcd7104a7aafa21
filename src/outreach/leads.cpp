/*
 * Keeps the leads table and the rejections recorded when leads are deleted. Addresses pass through
 * checked_lead_address before add_lead or import_leads writes them, so the conflict rules on the
 * email column compare one normal form. Changes that span several statements (import, outcome,
 * deletion) run in a transaction, committed as the last step. Absent and blank texts are mostly
 * folded together by the two trimming helpers, one giving an empty string and the other none.
 */
#include "outreach/leads.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/email_address_check.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "lib/unicode_text.hpp"
#include "outreach/lead_state.hpp"
#include "outreach/outreach_texts.hpp"
#include "outreach/personal_domains.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

// A refused address is shown back long enough to be found in what was pasted.
constexpr std::size_t kEchoedLeadCodePoints = 64;

// Compared exactly after trimming, so a different letter case is refused.
constexpr std::array<std::string_view, 5> kOutcomes = {"interested", "not_interested", "archived",
                                                       "won", "lost"};

std::string trimmed_or_empty(const std::optional<std::string>& s) {
  return s ? trim_unicode_white_space(*s) : std::string();
}

// Trimmed; none when absent or empty.
std::optional<std::string> trimmed_text(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = trim_unicode_white_space(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// What a rejection keeps of the deleted lead.
struct RejectedLead {
  std::string email, company;
  std::optional<std::string> quor_lead_id;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::RejectedLead, "RejectedLead",
          {field("email", &RejectedLead::email), field("company", &RejectedLead::company),
           field("quor_lead_id", &RejectedLead::quor_lead_id)})

namespace qd {

Result<std::string> checked_lead_address(const std::string& email) {
  std::string a = unicode_lower(trim_unicode_white_space(email));
  if (auto why = email_address_problem(a)) return AppError::other(*why);
  return a;
}

// Columns read into plain strings turn NULL into ''; those read into optionals stay NULL. The id
// settles the order of leads with the same created_at.
Result<std::vector<LeadDto>> list_leads(sql::Connection& c) {
  return sql::query_records<LeadDto>(
      c,
      "SELECT id, email, COALESCE(name,'') AS name, COALESCE(company,'') AS company, pathway, "
      "status, COALESCE(source,'') AS source, COALESCE(notes,'') AS notes, created_at, "
      "COALESCE(agent_draft,'') AS agent_draft, COALESCE(agent_fit,'') AS agent_fit, "
      "COALESCE(agent_qualification,'') AS agent_qualification, replied_at, outcome, country, "
      "follow_up_at FROM leads ORDER BY created_at DESC, id DESC");
}

Result<std::int64_t> add_lead(sql::Connection& c, const NewLead& lead) {
  QD_TRY_ASSIGN(const std::string address, checked_lead_address(lead.email));
  // NULLIF turns an empty new value into NULL, so COALESCE falls back to the stored one: a lead
  // with name "Ann" and no company, added again with no name and company "Acme", ends as "Ann" at
  // "Acme". Pathway, source and notes of an existing lead stay as they were.
  QD_TRY(c.execute(
      "INSERT INTO leads (email, name, company, pathway, source, notes) VALUES "
      "(?1,?2,?3,?4,?5,?6) ON CONFLICT(email) DO UPDATE SET name = "
      "COALESCE(NULLIF(excluded.name,''), leads.name), company = "
      "COALESCE(NULLIF(excluded.company,''), leads.company)",
      {address, trimmed_or_empty(lead.name), trimmed_or_empty(lead.company),
       lead.pathway.value_or("general"), lead.source.value_or("manual"), lead.notes.value_or("")}));
  // Looked up by address because the upsert may have updated an existing row instead of inserting
  // one.
  return c.query_scalar<std::int64_t>("SELECT id FROM leads WHERE email=?1", {address});
}

Result<LeadImport> import_leads(sql::Connection& c, const std::vector<LeadInput>& rows,
                                const std::optional<std::string>& pathway,
                                const std::optional<std::string>& source) {
  const std::string path = pathway.value_or("general");
  const std::string src = source.value_or("import");
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  LeadImport out;
  std::int64_t place = 0;
  for (const auto& row : rows) {
    // Counted before the check, so a refused row's number matches its place in the input.
    ++place;
    auto address = checked_lead_address(row.email);
    if (!address) {
      out.refused.push_back({place, echoed_value(row.email, kEchoedLeadCodePoints),
                             app_error_display(address.error())});
      continue;
    }
    QD_TRY_ASSIGN(auto n, c.execute("INSERT OR IGNORE INTO leads (email, name, company, "
                                    "pathway, source) VALUES (?1,?2,?3,?4,?5)",
                                    {*address, trimmed_or_empty(row.name),
                                     trimmed_or_empty(row.company), path, src}));
    out.inserted += n;
  }
  QD_TRY(tx.commit());
  return out;
}

// An id that matches no lead changes nothing and still succeeds; the pathway is stored as given.
Result<void> set_lead_pathway(sql::Connection& c, std::int64_t id, const std::string& pathway) {
  QD_TRY(c.execute("UPDATE leads SET pathway=?1 WHERE id=?2", {pathway, id}));
  return {};
}

Result<void> set_lead_status(sql::Connection& c, std::int64_t id, const std::string& status) {
  QD_TRY(c.execute("UPDATE leads SET status=?1 WHERE id=?2", {status, id}));
  return {};
}

Result<void> set_lead_outcome(sql::Connection& c, std::int64_t lead_id,
                              const std::optional<std::string>& outcome) {
  // A blank outcome becomes none, which clears the column instead of being refused as unknown.
  const auto value = trimmed_text(outcome);
  if (value && std::find(kOutcomes.begin(), kOutcomes.end(), *value) == kOutcomes.end())
    return AppError::other("unknown lead outcome '" + echoed_value(*value) + "'");
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  QD_TRY(c.execute("UPDATE leads SET outcome=?2 WHERE id=?1", {lead_id, value}));
  // The other four outcomes end the outreach; "interested" or a cleared outcome leaves the
  // follow-up date and sequences alone. Clearing an outcome later does not reopen what was closed
  // here.
  if (value && *value != "interested") {
    QD_TRY(c.execute("UPDATE leads SET follow_up_at=NULL WHERE id=?1", {lead_id}));
    QD_TRY(close_lead_sequences(c, lead_id));
  }
  return tx.commit();
}

Result<void> set_lead_followup(sql::Connection& c, std::int64_t lead_id,
                               std::optional<std::int64_t> at) {
  // No date clears the follow-up; zero and negative times are refused, so NULL is the one way to
  // say there is none.
  if (at && *at <= 0) return AppError::other("follow-up date is not valid");
  QD_TRY(c.execute("UPDATE leads SET follow_up_at=?2 WHERE id=?1", {lead_id, at}));
  return {};
}

Result<std::vector<RejectionDto>> list_lead_rejections(sql::Connection& c) {
  return sql::query_records<RejectionDto>(
      c,
      "SELECT id, COALESCE(email,'') AS email, COALESCE(company,'') AS company, reason, "
      "COALESCE(note,'') AS note, pushed, created_at FROM lead_rejections ORDER BY created_at "
      "DESC, id DESC LIMIT 500");
}

// Removes just the rejection; the lead deleted along with it is not brought back.
Result<void> undo_lead_rejection(sql::Connection& c, std::int64_t id) {
  QD_TRY(c.execute("DELETE FROM lead_rejections WHERE id=?1", {id}));
  return {};
}

Result<void> delete_lead(sql::Connection& c, std::int64_t id,
                         const std::optional<std::string>& reason,
                         const std::optional<std::string>& note) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  // A blank reason counts as none, so the lead is deleted without a rejection. The lead must be
  // read here, before its row goes.
  if (const auto why = trimmed_text(reason)) {
    auto lead = sql::query_record<RejectedLead>(
        c,
        "SELECT COALESCE(email,'') AS email, COALESCE(company,'') AS company, quor_lead_id FROM "
        "leads WHERE id=?1",
        {id});
    if (lead) {
      const std::string domain = email_domain(lead->email);
      // The domain is kept only where it stands for a company. On a personal mail domain it would
      // cover unrelated people, so NULL is stored and the rejection holds the address alone.
      const bool company_domain = !domain.empty() && !is_personal_mail_domain(domain);
      QD_TRY(c.execute(
          "INSERT INTO lead_rejections (email, domain, company, reason, note, quor_lead_id) "
          "VALUES (?1,?2,?3,?4,?5,?6)",
          {unicode_lower(lead->email), company_domain ? sql::Value(domain) : sql::Value(nullptr),
           lead->company, *why, trimmed_text(note), lead->quor_lead_id}));
    }
  }
  // Touches go first because they are found through their sequences; once those rows were gone,
  // this subselect would match nothing.
  QD_TRY(
      c.execute("DELETE FROM sequence_touches WHERE sequence_id IN (SELECT id FROM sequences "
                "WHERE lead_id=?1)",
                {id}));
  QD_TRY(c.execute("DELETE FROM sequences WHERE lead_id=?1", {id}));
  QD_TRY(c.execute("DELETE FROM leads WHERE id=?1", {id}));
  return tx.commit();
}

}  // namespace qd
