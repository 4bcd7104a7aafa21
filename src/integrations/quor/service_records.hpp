#pragma once
// Records exchanged with the maker's services, and the stored connection record. Read strictly: one
// JSON value (white space after it only), keys exact, unknown keys skipped, a key given twice
// refused, required keys needed; also accepted as an array of the field values in order.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"

namespace qd {

// The stored connection to one maker service (credential-store text).
struct Conn {
  std::string kind;  // "engine" or "agents"
  std::string url;
  std::string anon_key;
  std::string refresh_token;
  std::string user_id;
  std::string org_id;
  std::string email;
  std::optional<std::string> password;
};

struct AuthUser {
  std::string id;
};

// Answer of the token endpoint.
struct TokenResp {
  std::string access_token;
  std::string refresh_token;
  std::optional<AuthUser> user;
};

// One row of the engine's profile query.
struct ProfileRow {
  std::optional<std::string> org_id;
};

// A row where only the id of a created or found object matters.
struct IdRow {
  std::string id;
};

struct AgentRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> status;
  nlohmann::json charter_config;  // null when absent
};

struct LeadStatRow {
  std::string agent_id;
  std::optional<std::string> status;
  std::optional<std::string> pipeline_stage;
  nlohmann::json public_contact;
};

struct AgentBuyer {
  std::string id;
  std::optional<std::string> company;
  std::optional<std::string> country;
  std::optional<std::string> buyer_type;
  std::optional<std::string> fit_reason;
  nlohmann::json public_contact;
  std::optional<std::string> status;
  std::optional<std::string> contact_status;
  std::optional<std::string> mailbox;
  std::optional<bool> outreach_ready;
  std::optional<bool> released_to_outreach;
  std::optional<std::string> pipeline_stage;
  std::optional<std::string> created_at;
};

struct AgentLead {
  std::string id;
  std::optional<std::string> company;
  std::optional<std::string> country;
  std::optional<std::string> buyer_type;
  nlohmann::json public_contact;
  std::optional<std::string> pathway;
  std::optional<std::string> draft_message;
  std::optional<std::string> fit_reason;
  nlohmann::json qualification;
};

// One entry of the do-not-contact list.
struct Suppression {
  std::optional<std::string> company;
  std::optional<std::string> domain;
};

// Answer to starting an agent's research run; `already` is also read from "alreadyRan".
struct DiscoverAnswer {
  bool already_ran = false;
  bool already = false;
  std::optional<std::int64_t> found;
};

struct DiscoverResult {
  bool already_ran = false;
  std::int64_t found = 0;
};

// Reads one record, or a list of records (a JSON array), from a service's or the credential
// store's text. T is one of the records above.
template <class T>
Result<T> parse_service_record(std::string_view text);
template <class T>
Result<std::vector<T>> parse_service_list(std::string_view text);

// The connection record as stored: compact, keys in declared order, password null if none.
std::string conn_to_text(const Conn& c);
// None when the text lacks a required key or is not valid JSON.
std::optional<Conn> conn_from_text(std::string_view text);

// The text member `key` of a lead's free-form contact details; none unless they are an object
// holding a string there.
std::optional<std::string> contact_member(const Json& public_contact, std::string_view key);
// The contact's e-mail address trimmed and lower-cased (full Unicode); empty when none.
std::string contact_email(const Json& public_contact);

DiscoverResult discover_result(const DiscoverAnswer& a);

}  // namespace qd

// What quor_discover answers the page.
QD_RECORD(qd::DiscoverResult, "DiscoverResult",
          {field("already_ran", &DiscoverResult::already_ran),
           field("found", &DiscoverResult::found)})
