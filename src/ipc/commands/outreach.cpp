// The lead, sequence and pathway commands: each argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "ipc/ipc_results.hpp"
#include "lib/clock.hpp"
#include "outreach/found_mail_open.hpp"
#include "outreach/leads.hpp"
#include "outreach/pathways.hpp"
#include "outreach/sequences.hpp"

namespace qd::ipc {

namespace {

struct AddLead {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> company;
  std::optional<std::string> pathway;
  std::optional<std::string> source;
  std::optional<std::string> notes;
  static constexpr auto args() {
    return std::tuple{arg("email", &AddLead::email),     arg("name", &AddLead::name),
                      arg("company", &AddLead::company), arg("pathway", &AddLead::pathway),
                      arg("source", &AddLead::source),   arg("notes", &AddLead::notes)};
  }
};

struct ImportLeads {
  std::vector<LeadInput> rows;
  std::optional<std::string> pathway;
  std::optional<std::string> source;
  static constexpr auto args() {
    return std::tuple{arg("rows", &ImportLeads::rows), arg("pathway", &ImportLeads::pathway),
                      arg("source", &ImportLeads::source)};
  }
};

struct SetLeadPathway {
  std::int64_t id = 0;
  std::string pathway;
  static constexpr auto args() {
    return std::tuple{arg("id", &SetLeadPathway::id), arg("pathway", &SetLeadPathway::pathway)};
  }
};

struct SetLeadStatus {
  std::int64_t id = 0;
  std::string status;
  static constexpr auto args() {
    return std::tuple{arg("id", &SetLeadStatus::id), arg("status", &SetLeadStatus::status)};
  }
};

struct SetLeadOutcome {
  std::int64_t lead_id = 0;
  std::optional<std::string> outcome;
  static constexpr auto args() {
    return std::tuple{arg("leadId", &SetLeadOutcome::lead_id),
                      arg("outcome", &SetLeadOutcome::outcome)};
  }
};

struct SetLeadFollowup {
  std::int64_t lead_id = 0;
  std::optional<std::int64_t> at;
  static constexpr auto args() {
    return std::tuple{arg("leadId", &SetLeadFollowup::lead_id), arg("at", &SetLeadFollowup::at)};
  }
};

struct DeleteLead {
  std::int64_t id = 0;
  std::optional<std::string> reason;
  std::optional<std::string> note;
  static constexpr auto args() {
    return std::tuple{arg("id", &DeleteLead::id), arg("reason", &DeleteLead::reason),
                      arg("note", &DeleteLead::note)};
  }
};

struct CreateSequence {
  std::int64_t lead_id = 0;
  std::string pathway;
  std::vector<TouchInput> touches;
  static constexpr auto args() {
    return std::tuple{arg("leadId", &CreateSequence::lead_id),
                      arg("pathway", &CreateSequence::pathway),
                      arg("touches", &CreateSequence::touches)};
  }
};

struct UpdateTouch {
  std::int64_t id = 0;
  std::string subject;
  std::string body;
  static constexpr auto args() {
    return std::tuple{arg("id", &UpdateTouch::id), arg("subject", &UpdateTouch::subject),
                      arg("body", &UpdateTouch::body)};
  }
};

struct ActivateSequence {
  std::int64_t seq_id = 0;
  std::vector<std::int64_t> send_ats;
  static constexpr auto args() {
    return std::tuple{arg("seqId", &ActivateSequence::seq_id),
                      arg("sendAts", &ActivateSequence::send_ats)};
  }
};

struct SetSequenceStatus {
  std::int64_t seq_id = 0;
  std::string status;
  static constexpr auto args() {
    return std::tuple{arg("seqId", &SetSequenceStatus::seq_id),
                      arg("status", &SetSequenceStatus::status)};
  }
};

struct BySequence {
  std::int64_t seq_id = 0;
  static constexpr auto args() { return std::tuple{arg("seqId", &BySequence::seq_id)}; }
};

// `since` is required from the page and checked like any argument, but the reply search
// looks at every message from the address.
struct FindLeadReply {
  std::string email;
  std::int64_t since = 0;
  static constexpr auto args() {
    return std::tuple{arg("email", &FindLeadReply::email), arg("since", &FindLeadReply::since)};
  }
};

struct FindBounceMessage {
  std::string email;
  std::int64_t since = 0;
  static constexpr auto args() {
    return std::tuple{arg("email", &FindBounceMessage::email),
                      arg("since", &FindBounceMessage::since)};
  }
};

struct SavePathway {
  std::string key;
  std::string label;
  std::string description;
  std::int64_t sort = 0;
  static constexpr auto args() {
    return std::tuple{arg("key", &SavePathway::key), arg("label", &SavePathway::label),
                      arg("description", &SavePathway::description),
                      arg("sort", &SavePathway::sort)};
  }
};

struct ByKey {
  std::string key;
  static constexpr auto args() { return std::tuple{arg("key", &ByKey::key)}; }
};

struct SaveOutreachTemplates {
  std::string pathway_key;
  std::vector<TouchIn> touches;
  static constexpr auto args() {
    return std::tuple{arg("pathwayKey", &SaveOutreachTemplates::pathway_key),
                      arg("touches", &SaveOutreachTemplates::touches)};
  }
};

}  // namespace

void bind_outreach_commands(BodyRegistry& r) {
  r.sync("list_leads", [](Invocation& inv) { return list_leads(inv.conn()); });
  r.sync<AddLead>("add_lead", [](Invocation& inv, const AddLead& a) {
    return add_lead(inv.conn(), {a.email, a.name, a.company, a.pathway, a.source, a.notes});
  });
  r.sync<ImportLeads>("import_leads", [](Invocation& inv, const ImportLeads& a) {
    return import_leads(inv.conn(), a.rows, a.pathway, a.source);
  });
  r.sync<SetLeadPathway>("set_lead_pathway", [](Invocation& inv, const SetLeadPathway& a) {
    return set_lead_pathway(inv.conn(), a.id, a.pathway);
  });
  r.sync<SetLeadStatus>("set_lead_status", [](Invocation& inv, const SetLeadStatus& a) {
    return set_lead_status(inv.conn(), a.id, a.status);
  });
  r.sync<SetLeadOutcome>("set_lead_outcome", [](Invocation& inv, const SetLeadOutcome& a) {
    return set_lead_outcome(inv.conn(), a.lead_id, a.outcome);
  });
  r.sync<SetLeadFollowup>("set_lead_followup", [](Invocation& inv, const SetLeadFollowup& a) {
    return set_lead_followup(inv.conn(), a.lead_id, a.at);
  });
  r.sync("list_lead_rejections", [](Invocation& inv) { return list_lead_rejections(inv.conn()); });
  r.sync<ById>("undo_lead_rejection", [](Invocation& inv, const ById& a) {
    return undo_lead_rejection(inv.conn(), a.id);
  });
  r.sync<DeleteLead>("delete_lead", [](Invocation& inv, const DeleteLead& a) {
    return delete_lead(inv.conn(), a.id, a.reason, a.note);
  });
  r.sync<CreateSequence>("create_sequence", [](Invocation& inv, const CreateSequence& a) {
    return create_sequence(inv.conn(), a.lead_id, a.pathway, a.touches);
  });
  r.sync("list_sequences", [](Invocation& inv) { return list_sequences(inv.conn()); });
  r.sync("outreach_live",
         [](Invocation& inv) -> Result<bool> { return outreach_live(inv.conn()); });
  r.sync<UpdateTouch>("update_touch", [](Invocation& inv, const UpdateTouch& a) {
    return update_touch(inv.conn(), a.id, a.subject, a.body);
  });
  r.sync<ById>("delete_sequence",
               [](Invocation& inv, const ById& a) { return delete_sequence(inv.conn(), a.id); });
  r.sync<ActivateSequence>("activate_sequence", [](Invocation& inv, const ActivateSequence& a) {
    return activate_sequence(inv.conn(), a.seq_id, a.send_ats, unix_now());
  });
  r.sync<SetSequenceStatus>("set_sequence_status", [](Invocation& inv, const SetSequenceStatus& a) {
    return set_sequence_status(inv.conn(), a.seq_id, a.status);
  });
  r.sync<BySequence>("resume_sequence", [](Invocation& inv, const BySequence& a) {
    return resume_sequence(inv.conn(), a.seq_id, unix_now());
  });
  r.async<FindLeadReply>(
      "find_lead_reply",
      [](Invocation& inv, const FindLeadReply& a) -> rt::Task<Result<std::optional<std::int64_t>>> {
        auto db = inv.app->db();
        if (!db) co_return AppError::other("store not registered");
        auto open = open_lead_reply(db, inv.app->credentials, a.email);
        co_return co_await std::move(open);
      });
  r.async<FindBounceMessage>(
      "find_bounce_message",
      [](Invocation& inv,
         const FindBounceMessage& a) -> rt::Task<Result<std::optional<std::int64_t>>> {
        auto db = inv.app->db();
        if (!db) co_return AppError::other("store not registered");
        auto open = open_bounce_report(db, inv.app->credentials, a.email, a.since);
        co_return co_await std::move(open);
      });
  r.sync("list_pathways", [](Invocation& inv) { return list_pathways(inv.conn()); });
  r.sync<SavePathway>("save_pathway", [](Invocation& inv, const SavePathway& a) {
    return save_pathway(inv.conn(), a.key, a.label, a.description, a.sort);
  });
  r.sync<ByKey>("delete_pathway",
                [](Invocation& inv, const ByKey& a) { return delete_pathway(inv.conn(), a.key); });
  r.sync("list_outreach_templates",
         [](Invocation& inv) { return list_outreach_templates(inv.conn()); });
  r.sync<SaveOutreachTemplates>(
      "save_outreach_templates", [](Invocation& inv, const SaveOutreachTemplates& a) {
        return save_outreach_templates(inv.conn(), a.pathway_key, a.touches);
      });
}

}  // namespace qd::ipc
