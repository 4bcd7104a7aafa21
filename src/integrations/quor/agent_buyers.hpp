#pragma once
// The buyers one research agent has found, newest first, as the buyer view shows them.
#include <string>
#include <vector>

#include "integrations/quor/quor_context.hpp"
#include "integrations/quor/service_records.hpp"
#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

struct BuyerCard {
  std::string id;
  std::string company;
  std::string country;
  std::string buyer_type;
  std::string fit_reason;
  std::string email;    // public_contact.email, trimmed and lower-cased
  std::string person;   // public_contact.name, trimmed
  std::string website;  // public_contact.website, trimmed
  std::string status;
  std::string contact_status;  // "none" when the service has none
  std::string mailbox;         // "unknown" when the service has none
  bool outreach_ready = false;
  bool released = false;
  std::string pipeline_stage;
  std::string created_at;
};

BuyerCard buyer_card(const AgentBuyer& b);

rt::Task<Result<std::vector<BuyerCard>>> quor_agent_buyers(QuorContext ctx, std::string agent_id);


}  // namespace qd

QD_RECORD(qd::BuyerCard, "BuyerCard",
          {field("id", &BuyerCard::id), field("company", &BuyerCard::company),
           field("country", &BuyerCard::country), field("buyer_type", &BuyerCard::buyer_type),
           field("fit_reason", &BuyerCard::fit_reason), field("email", &BuyerCard::email),
           field("person", &BuyerCard::person), field("website", &BuyerCard::website),
           field("status", &BuyerCard::status), field("contact_status", &BuyerCard::contact_status),
           field("mailbox", &BuyerCard::mailbox),
           field("outreach_ready", &BuyerCard::outreach_ready),
           field("released", &BuyerCard::released),
           field("pipeline_stage", &BuyerCard::pipeline_stage),
           field("created_at", &BuyerCard::created_at)})
