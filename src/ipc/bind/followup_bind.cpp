/*
 * Binds the commands for follow-ups, snoozed messages and mail rules. Two reply styles meet here:
 * some bodies unwrap the result and build the list JSON themselves, others hand the whole result,
 * error included, to a shared converter for values or for plain success. Commands about one
 * message first gather its three identifying arguments into a key.
 */
#include "ipc/bind_all.hpp"
#include "ipc/followups/followup_commands.hpp"
#include "ipc/ipc_results.hpp"

namespace qd::ipc {

namespace {

// Filled by position, so the order must match MessageKey's fields. Arguments accountId 2, folder
// "INBOX" and uid 41 become {2, "INBOX", 41}.
MessageKey message_key(const Args& a) {
  return {a.i64("accountId"), a.text("folder"), a.i64("uid")};
}

}  // namespace

void bind_followup_commands(BodyRegistry& r) {
  r.sync("list_followups", [](Invocation& inv) -> Result<OJson> {
    return value_result_to_ipc(
        list_followups(inv.conn(), inv.args.opt_i64("days"), inv.args.opt_i64("limit")));
  });
  r.sync("snooze_followup", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(
        snooze_followup(inv.conn(), message_key(inv.args), inv.args.i64("untilTs")));
  });
  r.sync("dismiss_followup", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(dismiss_followup(inv.conn(), message_key(inv.args)));
  });
  r.sync("snooze_message", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // Takes the optional messageId besides the key, unlike unsnooze_message, which works from the
    // key alone.
    return unit_result_to_ipc(
        snooze_message(inv.conn(), message_key(a), a.opt_text("messageId"), a.i64("untilTs")));
  });
  r.sync("unsnooze_message", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(unsnooze_message(inv.conn(), message_key(inv.args)));
  });
  r.sync("list_snoozed", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_snoozed(inv.conn()));
    return snoozed_json(list);
  });
  r.sync("list_rules", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_rules(inv.conn()));
    return rules_json(list);
  });
  r.sync("save_rule", [](Invocation& inv) -> Result<OJson> {
    return value_result_to_ipc(save_rule(inv.conn(), inv.args.record<RuleInput>("input")));
  });
  r.sync("delete_rule", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(delete_rule(inv.conn(), inv.args.i64("id")));
  });
}

}  // namespace qd::ipc
