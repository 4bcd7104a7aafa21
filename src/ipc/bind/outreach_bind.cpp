/*
 * Binds the commands for leads, their touch sequences, the pathways and the outreach templates.
 * Each body is a thin step between the decoded arguments and one function working on the database
 * connection. Plain lists are unwrapped and given to a JSON helper of their own; other commands
 * hand the complete result to a converter, one for results with a value and one for results that
 * only succeed or fail. The commands that depend on the present time get it from here, as an
 * argument.
 */
#include "ipc/bind_all.hpp"
#include "ipc/ipc_results.hpp"
#include "ipc/outreach/lead_commands.hpp"
#include "ipc/outreach/pathway_commands.hpp"
#include "ipc/outreach/sequence_commands.hpp"
#include "lib/clock.hpp"

namespace qd::ipc {

void bind_outreach_commands(BodyRegistry& r) {
  r.sync("list_leads", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_leads(inv.conn()));
    return leads_json(list);
  });
  r.sync("add_lead", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    return value_result_to_ipc(
        add_lead(inv.conn(), {a.text("email"), a.opt_text("name"), a.opt_text("company"),
                              a.opt_text("pathway"), a.opt_text("source"), a.opt_text("notes")}));
  });
  r.sync("import_leads", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // pathway and source are given once for the whole call, beside the rows and not within each of
    // them.
    return value_result_to_ipc(import_leads(inv.conn(), a.record<std::vector<LeadInput>>("rows"),
                                            a.opt_text("pathway"), a.opt_text("source")));
  });
  r.sync("set_lead_pathway", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(
        set_lead_pathway(inv.conn(), inv.args.i64("id"), inv.args.text("pathway")));
  });
  r.sync("set_lead_status", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(
        set_lead_status(inv.conn(), inv.args.i64("id"), inv.args.text("status")));
  });
  r.sync("set_lead_outcome", [](Invocation& inv) -> Result<OJson> {
    // The outcome is optional: leaving it out and sending null both reach set_lead_outcome as no
    // value. The lead is named leadId here but id in the status and pathway commands, so the key
    // cannot be copied from one body to another.
    return unit_result_to_ipc(
        set_lead_outcome(inv.conn(), inv.args.i64("leadId"), inv.args.opt_text("outcome")));
  });
  r.sync("set_lead_followup", [](Invocation& inv) -> Result<OJson> {
    // As with the outcome, an omitted time is passed on as an empty optional and is not replaced
    // by zero.
    return unit_result_to_ipc(
        set_lead_followup(inv.conn(), inv.args.i64("leadId"), inv.args.opt_i64("at")));
  });
  r.sync("list_lead_rejections", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_lead_rejections(inv.conn()));
    return rejections_json(list);
  });
  r.sync("undo_lead_rejection", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(undo_lead_rejection(inv.conn(), inv.args.i64("id")));
  });
  r.sync("delete_lead", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // reason and note are both optional texts side by side, so their order matters and the
    // compiler does not check it.
    return unit_result_to_ipc(
        delete_lead(inv.conn(), a.i64("id"), a.opt_text("reason"), a.opt_text("note")));
  });
  r.sync("create_sequence", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // The touches are decoded as TouchInput, a different type from the TouchIn used for the
    // outreach templates. The two are not interchangeable in record<>, which must name the type
    // the value was decoded to.
    return value_result_to_ipc(create_sequence(inv.conn(), a.i64("leadId"), a.text("pathway"),
                                               a.record<std::vector<TouchInput>>("touches")));
  });
  r.sync("list_sequences", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_sequences(inv.conn()));
    return sequences_json(list);
  });
  r.sync("update_touch", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    return unit_result_to_ipc(
        update_touch(inv.conn(), a.i64("id"), a.text("subject"), a.text("body")));
  });
  r.sync("delete_sequence", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(delete_sequence(inv.conn(), inv.args.i64("id")));
  });
  r.sync("activate_sequence", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // The clock is read here, once per call, so the function works with a single moment for all
    // the times in sendAts. The list is passed as sent: its length and order are not examined in
    // this body.
    return unit_result_to_ipc(activate_sequence(
        inv.conn(), a.i64("seqId"), a.record<std::vector<std::int64_t>>("sendAts"), unix_now()));
  });
  r.sync("set_sequence_status", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(
        set_sequence_status(inv.conn(), inv.args.i64("seqId"), inv.args.text("status")));
  });
  r.sync("resume_sequence", [](Invocation& inv) -> Result<OJson> {
    // Takes the present time in the same way as activate_sequence, but no new sending times.
    return unit_result_to_ipc(resume_sequence(inv.conn(), inv.args.i64("seqId"), unix_now()));
  });
  r.sync("find_lead_reply", [](Invocation& inv) -> Result<OJson> {
    // The whole result goes to the converter, so how a search that finds nothing is answered is
    // decided there and in find_lead_reply, not here.
    return value_result_to_ipc(find_lead_reply(inv.conn(), inv.args.text("email")));
  });
  r.sync("find_bounce_message", [](Invocation& inv) -> Result<OJson> {
    return value_result_to_ipc(
        find_bounce_message(inv.conn(), inv.args.text("email"), inv.args.i64("since")));
  });
  r.sync("list_pathways", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_pathways(inv.conn()));
    return pathways_json(list);
  });
  r.sync("save_pathway", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // key, label and description are three strings in a row and must stay in this order. Pathways
    // are identified by this text key, not by a number as leads and sequences are.
    return unit_result_to_ipc(save_pathway(inv.conn(), a.text("key"), a.text("label"),
                                           a.text("description"), a.i64("sort")));
  });
  r.sync("delete_pathway", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(delete_pathway(inv.conn(), inv.args.text("key")));
  });
  r.sync("list_outreach_templates", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_outreach_templates(inv.conn()));
    return outreach_templates_json(list);
  });
  r.sync("save_outreach_templates", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // The pathway is called pathwayKey in this command, while save_pathway and delete_pathway call
    // it key.
    return unit_result_to_ipc(save_outreach_templates(inv.conn(), a.text("pathwayKey"),
                                                      a.record<std::vector<TouchIn>>("touches")));
  });
}

}  // namespace qd::ipc
