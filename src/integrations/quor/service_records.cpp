/*
 * Turns text from the services and the credential store into typed records, and writes the
 * connection record back as text. The QD_RECORD tables give each type's keys, and the two parse
 * templates use them in two steps: text to JSON, then JSON to record. An error from either step
 * passes through unquoted() before it reaches the caller. Small helpers at the end take a
 * contact's e-mail from free-form JSON and merge the two spellings of a discovery answer.
 */
#include "integrations/quor/service_records.hpp"

#include "lib/record_reader.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"

// The order here is also the order in which conn_to_text writes the keys and in which values given
// as an array are matched, so moving a field changes both. Only password carries O; a stored
// record without any of the other keys is refused.
QD_RECORD(qd::Conn, "Conn",
          {field("kind", &Conn::kind), field("url", &Conn::url), field("anon_key", &Conn::anon_key),
           field("refresh_token", &Conn::refresh_token), field("user_id", &Conn::user_id),
           field("org_id", &Conn::org_id), field("email", &Conn::email),
           field("password", &Conn::password, O)})

QD_RECORD(qd::AuthUser, "AuthUser", {field("id", &AuthUser::id)})

QD_RECORD(qd::TokenResp, "TokenResp",
          {field("access_token", &TokenResp::access_token),
           field("refresh_token", &TokenResp::refresh_token), field("user", &TokenResp::user, O)})

QD_RECORD(qd::ProfileRow, "P", {field("org_id", &ProfileRow::org_id, O)})

QD_RECORD(qd::IdRow, "R", {field("id", &IdRow::id)})

QD_RECORD(qd::AgentRow, "AgentRow",
          {field("id", &AgentRow::id), field("name", &AgentRow::name, O),
           field("status", &AgentRow::status, O),
           field("charter_config", &AgentRow::charter_config, O)})

QD_RECORD(qd::LeadStatRow, "LeadStatRow",
          {field("agent_id", &LeadStatRow::agent_id), field("status", &LeadStatRow::status, O),
           field("pipeline_stage", &LeadStatRow::pipeline_stage, O),
           field("public_contact", &LeadStatRow::public_contact, O)})

QD_RECORD(qd::AgentBuyer, "AgentBuyer",
          {field("id", &AgentBuyer::id), field("company", &AgentBuyer::company, O),
           field("country", &AgentBuyer::country, O),
           field("buyer_type", &AgentBuyer::buyer_type, O),
           field("fit_reason", &AgentBuyer::fit_reason, O),
           field("public_contact", &AgentBuyer::public_contact, O),
           field("status", &AgentBuyer::status, O),
           field("contact_status", &AgentBuyer::contact_status, O),
           field("mailbox", &AgentBuyer::mailbox, O),
           field("outreach_ready", &AgentBuyer::outreach_ready, O),
           field("released_to_outreach", &AgentBuyer::released_to_outreach, O),
           field("pipeline_stage", &AgentBuyer::pipeline_stage, O),
           field("created_at", &AgentBuyer::created_at, O)})

QD_RECORD(qd::AgentLead, "AgentLead",
          {field("id", &AgentLead::id), field("company", &AgentLead::company, O),
           field("country", &AgentLead::country, O), field("buyer_type", &AgentLead::buyer_type, O),
           field("public_contact", &AgentLead::public_contact, O),
           field("pathway", &AgentLead::pathway, O),
           field("draft_message", &AgentLead::draft_message, O),
           field("fit_reason", &AgentLead::fit_reason, O),
           field("qualification", &AgentLead::qualification, O)})

QD_RECORD(qd::Suppression, "Suppression",
          {field("company", &Suppression::company, O), field("domain", &Suppression::domain, O)})

QD_RECORD(qd::DiscoverAnswer, "R",
          {field("already_ran", &DiscoverAnswer::already_ran, D),
           field("already", &DiscoverAnswer::already, D, "alreadyRan"),
           field("found", &DiscoverAnswer::found, O)})

namespace qd {

namespace {

// Every text read here answers a request that carried the service's key and a token, or is
// the credential store's secret: a failure names what went wrong, never what was read.
AppError unquoted(AppError e) {
  // Only the text is rewritten; the rest of the error reaches the caller as it was.
  e.text = json_text::without_quoted_input(e.text);
  return e;
}

}  // namespace

template <class T>
Result<T> parse_service_record(std::string_view text) {
  // The parse only marks a repeated key; refuse_duplicates in the read below turns that mark into
  // an error, so the two belong together.
  auto doc = rec::parse_json_marking_duplicates(text);
  if (!doc) return unquoted(std::move(doc).error());
  auto read = rec::read_record<T>(*doc, rec::ReadOptions{.refuse_duplicates = true});
  if (!read) return unquoted(std::move(read).error());
  return read;
}

template <class T>
Result<std::vector<T>> parse_service_list(std::string_view text) {
  auto doc = rec::parse_json_marking_duplicates(text);
  if (!doc) return unquoted(std::move(doc).error());
  auto read = rec::read_record_list<T>(*doc, rec::ReadOptions{.refuse_duplicates = true});
  if (!read) return unquoted(std::move(read).error());
  return read;
}

// The template bodies live in this file and the header only declares them, so a record type parsed
// elsewhere needs a line below or the program does not link. DiscoverResult has none because it is
// built by discover_result, not parsed here.
#define QD_INSTANTIATE(T)                                       \
  template Result<T> parse_service_record<T>(std::string_view); \
  template Result<std::vector<T>> parse_service_list<T>(std::string_view);

QD_INSTANTIATE(Conn)
QD_INSTANTIATE(AuthUser)
QD_INSTANTIATE(TokenResp)
QD_INSTANTIATE(ProfileRow)
QD_INSTANTIATE(IdRow)
QD_INSTANTIATE(AgentRow)
QD_INSTANTIATE(LeadStatRow)
QD_INSTANTIATE(AgentBuyer)
QD_INSTANTIATE(AgentLead)
QD_INSTANTIATE(Suppression)
QD_INSTANTIATE(DiscoverAnswer)

std::string conn_to_text(const Conn& c) {
  return rec::write_record(c).dump();
}

std::optional<Conn> conn_from_text(std::string_view text) {
  // The reason for a failure is dropped here: callers see the same empty result for broken JSON, a
  // missing key and a repeated key.
  auto r = parse_service_record<Conn>(text);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

std::optional<std::string> contact_member(const Json& public_contact, std::string_view key) {
  if (!public_contact.is_object()) return std::nullopt;
  const auto it = public_contact.find(key);
  // The type is checked before get, which throws on a value that is not a string; {"email": null}
  // thus gives none.
  if (it == public_contact.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string contact_email(const Json& public_contact) {
  auto email = contact_member(public_contact, "email");
  return email ? unicode_lower(trim_unicode_white_space(*email)) : std::string();
}

DiscoverResult discover_result(const DiscoverAnswer& a) {
  // Either flag is enough, and a missing count reads as zero: {"alreadyRan": true} gives
  // already_ran true and found 0.
  return DiscoverResult{a.already_ran || a.already, a.found.value_or(0)};
}

}  // namespace qd
