/*
 * Imports released agent leads into the local leads table. pull_agent_leads fetches the
 * do-not-contact list first, then the leads, and takes the store lock after the last network wait.
 * import_agent_leads opens one transaction and passes each lead to import_one, which checks the
 * address, the do-not-contact sets and earlier rejections before upsert_lead writes it. An error
 * from the list or from a rejection lookup stops the import, so a lead is not written unchecked.
 */
#include "integrations/quor/lead_pull.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "integrations/quor/service_request.hpp"
#include "integrations/quor/session.hpp"
#include "lib/debug_log.hpp"
#include "lib/email_address_check.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "lib/unicode_text.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

constexpr const char* kNoSuppressionList =
    "Couldn't read the QuorAgents do-not-contact list — refusing to import leads without it.";

// Used for the entries of the do-not-contact sets and for the lead's company looked up in them, so
// both sides must keep going through it to compare alike. A missing text becomes an empty one.
std::string folded(const std::optional<std::string>& s) {
  return s ? unicode_lower(trim_unicode_white_space(*s)) : std::string();
}

// Without NUL and cut on a character boundary to `max_bytes` (JSON text is UTF-8).
std::string bounded(std::string t, std::size_t max_bytes) {
  std::erase(t, '\0');
  if (t.size() > max_bytes) t = std::string(utf8_prefix_within(t, max_bytes));
  return t;
}

// Without NUL (dropped first, so a blank behind one is trimmed too), trimmed, and bounded.
std::string trimmed(const std::optional<std::string>& s, std::size_t max_bytes) {
  if (!s) return {};
  std::string t = *s;
  std::erase(t, '\0');
  // Trimmed again after the cut, because cutting inside a text can leave a blank at its new end.
  return trim_unicode_white_space(bounded(trim_unicode_white_space(t), max_bytes));
}

// Looks for plain substrings without folding case, so the caller passes lower-cased text and the
// word lists below must stay in lower case.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (std::string_view n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

constexpr std::array<std::string_view, 5> kPrivateLabel = {
    "marque privée", "private label", "co-packer", "conditionneur", "embouteilleur"};
constexpr std::array<std::string_view, 2> kBulk = {"vrac", "bulk"};
constexpr std::array<std::string_view, 6> kRetail = {"deli",       "farm shop", "retail",
                                                     "détaillant", "specialty", "spécialisé"};
constexpr std::array<std::string_view, 6> kUk = {"uk",       "united kingdom", "england",
                                                 "scotland", "wales",          "royaume"};

// The domain of a lower-cased address: after its first "@", up to a further one.
std::string address_domain(const std::string& address) {
  const auto at = address.find('@');
  const auto rest = std::string_view(address).substr(at + 1);
  return std::string(rest.substr(0, rest.find('@')));
}

// The lead of this address, matched without regard to ASCII case; the oldest when several.
Result<std::optional<std::int64_t>> lead_by_address(sql::Connection& c,
                                                    const std::string& address) {
  // Only the column is lower-cased here, so the address must arrive lower-cased or an existing
  // lead is missed and inserted a second time.
  auto ids = c.query_column<std::int64_t>(
      "SELECT id FROM leads WHERE lower(email) = ?1 ORDER BY id LIMIT 1", {address});
  if (!ids) return std::move(ids).error();
  if (ids->empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(ids->front());
}

// The texts of one lead as they go into the statements, already cleaned and bounded. An empty text
// means there is no value.
struct LeadValues {
  std::string address, name, company, pathway, quor_lead_id, draft, fit, qualification, country;
};

LeadValues lead_values(const AgentLead& lead, std::string address) {
  LeadValues v;
  v.address = std::move(address);
  v.name = trimmed(contact_member(lead.public_contact, "name"), kMaxLeadNameBytes);
  v.company = trimmed(lead.company, kMaxLeadNameBytes);
  v.pathway = bounded(agent_lead_pathway(lead), kMaxLeadNameBytes);
  v.quor_lead_id = lead.id;
  v.draft = trimmed(lead.draft_message, kMaxLeadDraftBytes);
  v.fit = trimmed(lead.fit_reason, kMaxLeadFitBytes);
  // With the replace handler, invalid UTF-8 is written as replacement characters; the default
  // handler would throw. A null qualification stays an empty text.
  if (!lead.qualification.is_null())
    v.qualification = lead.qualification.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The size is checked on the dumped text. On an update the emptied value leaves the stored
  // qualification as it was.
  if (v.qualification.size() > kMaxLeadQualificationBytes) v.qualification.clear();
  v.country = trimmed(lead.country, kMaxLeadNameBytes);
  return v;
}

// A lead already in the book keeps its address, pathway, source and status; its agent
// fields take the new values that are not empty.
Result<std::int64_t> upsert_lead(sql::Connection& c, const LeadValues& v) {
  auto existing = lead_by_address(c, v.address);
  if (!existing) return std::move(existing).error();
  if (*existing) {
    // NULLIF turns an empty text into NULL and COALESCE then falls back to the column, so a stored
    // name "Ana" survives a pull without a name. The agent lead id has no such fallback and is
    // replaced on every update, which links the row to the lead pulled last.
    return c.execute(
        "UPDATE leads SET name = COALESCE(NULLIF(?2,''), name), "
        "company = COALESCE(NULLIF(?3,''), company), quor_lead_id = ?4, "
        "agent_draft = COALESCE(NULLIF(?5,''), agent_draft), "
        "agent_fit = COALESCE(NULLIF(?6,''), agent_fit), "
        "agent_qualification = COALESCE(NULLIF(?7,''), agent_qualification), "
        "country = COALESCE(NULLIF(?8,''), country) WHERE id = ?1",
        {**existing, v.name, v.company, v.quor_lead_id, v.draft, v.fit, v.qualification,
         v.country});
  }
  // The source written here is what the stage reports select on. The status is not named, so a new
  // row starts with the table's default.
  return c.execute(
      "INSERT INTO leads (email, name, company, pathway, source, quor_lead_id, agent_draft, "
      "agent_fit, agent_qualification, country) "
      "VALUES (?1, ?2, ?3, ?4, 'quoragents', ?5, ?6, ?7, ?8, ?9)",
      {v.address, v.name, v.company, v.pathway, v.quor_lead_id, v.draft, v.fit, v.qualification,
       v.country});
}

// True when this address was rejected before, or when a rejection carries this domain; the latter
// keeps out every address there. The address must be lower-cased, as in lead_by_address.
Result<bool> rejected_before(sql::Connection& c, const std::string& address,
                             const std::string& domain) {
  return c.query_scalar<bool>(
      "SELECT EXISTS(SELECT 1 FROM lead_rejections WHERE lower(email)=?1 OR "
      "(domain IS NOT NULL AND domain=?2))",
      {address, domain});
}

// Returns success for a lead it skips, so one unusable lead does not end the import; errors come
// from the database. Leads held back by the do-not-contact sets or a rejection are counted, while
// unusable ones are not.
Result<void> import_one(sql::Connection& c, const AgentLead& lead, const SuppressionSets& sets,
                        PullCounts& counts) {
  std::string address = contact_email(lead.public_contact);
  // Also catches a lead with no address at all, whose text is empty.
  if (address.find('@') == std::string::npos) return {};
  if (auto why = email_address_problem(address)) {
    debug_log("quor_sync: skipped lead " + echoed_value(lead.id, kEchoedNameCodePoints) + " — " +
              *why);
    return {};
  }
  // Both values identify the lead, so they are not cut like the other texts: a shortened address
  // would be a different one.
  if (address.size() > kMaxLeadKeyBytes || lead.id.size() > kMaxLeadKeyBytes) {
    debug_log("quor_sync: skipped a lead whose id or address is longer than " +
              std::to_string(kMaxLeadKeyBytes) + " bytes");
    return {};
  }
  const std::string domain = address_domain(address);
  // A lead without a company folds to an empty text, which cannot match because suppression_sets
  // leaves empty entries out.
  if (sets.domains.contains(domain) || sets.companies.contains(folded(lead.company))) {
    ++counts.suppressed;
    return {};
  }
  // A rejection that cannot be looked up must not let the lead back in.
  auto rejected = rejected_before(c, address, domain);
  if (!rejected) return std::move(rejected).error();
  if (*rejected) {
    ++counts.suppressed;
    return {};
  }
  // The address is given away here, so the checks that need it have to come before this line.
  auto changed = upsert_lead(c, lead_values(lead, std::move(address)));
  if (!changed) return std::move(changed).error();
  // Adds the number of rows changed, so a lead that was already in the book and got updated counts
  // as pulled too.
  counts.pulled += *changed;
  return {};
}

ServiceRequest agents_table_request(const Session& s, const std::string& base,
                                    std::string_view path_and_query) {
  ServiceRequest req;
  req.url = base + std::string(path_and_query);
  req.apikey = s.conn.anon_key;
  req.access_token = s.access_token;
  return req;
}

}  // namespace

SuppressionSets suppression_sets(const std::vector<Suppression>& list) {
  SuppressionSets sets;
  for (const auto& s : list)
    if (std::string d = folded(s.domain); !d.empty()) sets.domains.insert(std::move(d));
  for (const auto& s : list)
    if (std::string c = folded(s.company); !c.empty()) sets.companies.insert(std::move(c));
  return sets;
}

std::string agent_lead_pathway(const AgentLead& lead) {
  // The lead's own pathway is returned as it was sent; trimming serves just to tell whether it is
  // blank.
  if (lead.pathway && !trim_unicode_white_space(*lead.pathway).empty()) return *lead.pathway;
  const std::string b = lead.buyer_type ? unicode_lower(*lead.buyer_type) : std::string();
  const std::string c = lead.country ? unicode_lower(*lead.country) : std::string();
  // The order decides when several lists match: "bulk private label" gives "bulk". The country
  // matters for retail buyers alone, so "Farm shop" gives "uk" with "Scotland" and "general" with
  // "France".
  if (contains_any(b, kBulk)) return "bulk";
  if (contains_any(b, kPrivateLabel)) return "plp";
  if (contains_any(b, kRetail)) return contains_any(c, kUk) ? "uk" : "general";
  return "general";
}

Result<void> import_agent_leads(sql::Connection& c, const std::vector<AgentLead>& leads,
                                const SuppressionSets& sets, PullCounts& counts) {
  // One transaction for the whole list; what was written before a failure is kept.
  auto tx = sql::Transaction::begin(c);
  if (!tx) return std::move(tx).error();
  // Two leads with the same address in one list end up in one row, because the second finds the
  // row the first has just written and updates it.
  for (const auto& lead : leads) {
    // Committing here keeps the leads written so far; leaving without it would lose them. The
    // caller gets the error that stopped the import, whatever the commit returns.
    if (auto one = import_one(c, lead, sets, counts); !one) {
      (void)tx->commit();
      return one;
    }
  }
  return tx->commit();
}

rt::Task<Result<void>> pull_agent_leads(const QuorContext& ctx, const Conn& agents,
                                        PullCounts& counts) {
  auto session = co_await quor_refresh_session(ctx, agents);
  if (!session) co_return std::move(session).error();
  auto base = service_base(session->conn.url);
  if (!base) co_return std::move(base).error();
  ServiceRequest list_req =
      agents_table_request(*session, *base, "/rest/v1/suppressions?select=company,domain");
  auto list_answer = co_await send_service_request(ctx, std::move(list_req));
  if (!list_answer) co_return std::move(list_answer).error();
  // A refused or unreadable list must end the pull: going on with empty sets would import people
  // who are not to be contacted.
  if (!is_success(*list_answer)) co_return AppError::other(kNoSuppressionList);
  auto list = parse_service_list<Suppression>(list_answer->body);
  if (!list) co_return AppError::other(kNoSuppressionList);
  const SuppressionSets sets = suppression_sets(*list);

  auto again = co_await quor_refresh_session(ctx, agents);
  if (!again) co_return std::move(again).error();
  // The filter asks for leads that are both ready and released; the code below does not check this
  // again.
  ServiceRequest leads_req = agents_table_request(
      *again, *base,
      "/rest/v1/leads?outreach_ready=eq.true&released_to_outreach=eq.true&select=id,company,"
      "country,buyer_type,public_contact,pathway,draft_message,fit_reason,qualification");
  auto leads_answer = co_await send_service_request(ctx, std::move(leads_req));
  if (!leads_answer) co_return std::move(leads_answer).error();
  if (!is_success(*leads_answer))
    co_return AppError::other(refused_text("QuorAgents wouldn't return your leads", *leads_answer));
  auto leads = parse_service_list<AgentLead>(leads_answer->body);
  if (!leads) co_return std::move(leads).error();

  // The store is locked after the last wait for the network, so other users of it are not held up
  // by a slow service.
  if (!ctx.db) co_return AppError::other("store not registered");
  auto guard = ctx.db->lock();
  if (!guard) co_return std::move(guard).error();
  co_return import_agent_leads(guard->conn(), *leads, sets, counts);
}

}  // namespace qd
