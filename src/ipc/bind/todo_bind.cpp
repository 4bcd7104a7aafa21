/*
 * Binds the commands for to-dos, automatic drafts, message verdicts and price requests. Most
 * records here belong to one message, so their bodies build the same three-part key to save,
 * dismiss, hide or delete them. Lists with a JSON helper are unwrapped first, and other results go
 * whole to the shared converters, which handle success and failure.
 */
#include "ipc/bind_all.hpp"
#include "ipc/ipc_results.hpp"
#include "ipc/todos/todo_commands.hpp"
#include "ipc/todos/triage.hpp"

namespace qd::ipc {

namespace {

// The order follows MessageKey's fields: accountId 5, folder "Sent" and uid 12 give {5, "Sent",
// 12}. Saving and deleting a record both go through this helper, so they name a message in the
// same way.
MessageKey message_key(const Args& a) {
  return {a.i64("accountId"), a.text("folder"), a.i64("uid")};
}

}  // namespace

void bind_todo_commands(BodyRegistry& r) {
  r.sync("triage_todos", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, triage_todos(inv.conn()));
    return triage_json(list);
  });
  r.sync("list_todos", [](Invocation& inv) -> Result<OJson> {
    return value_result_to_ipc(list_todos(inv.conn(), inv.args.opt_i64("limit")));
  });
  r.sync("save_auto_draft", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // messageId is optional and kept outside the key: deleting the draft later needs just the
    // three key arguments.
    return unit_result_to_ipc(
        save_auto_draft(inv.conn(), message_key(a), a.opt_text("messageId"), a.text("draftText")));
  });
  r.sync("list_auto_drafts", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_auto_drafts(inv.conn()));
    return auto_drafts_json(list);
  });
  r.sync("delete_auto_draft", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(delete_auto_draft(inv.conn(), message_key(inv.args)));
  });
  r.sync("save_email_class", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // verdict and reason are adjacent strings, so keep them in this order.
    return unit_result_to_ipc(save_email_class(inv.conn(), message_key(a), a.opt_text("messageId"),
                                               a.text("verdict"), a.text("reason")));
  });
  r.sync("list_email_verdicts", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_email_verdicts(inv.conn()));
    return email_verdicts_json(list);
  });
  r.sync("list_price_requests", [](Invocation& inv) -> Result<OJson> {
    return value_result_to_ipc(list_price_requests(inv.conn(), inv.args.opt_i64("limit")));
  });
  r.sync("dismiss_price_request", [](Invocation& inv) -> Result<OJson> {
    return unit_result_to_ipc(dismiss_price_request(inv.conn(), message_key(inv.args)));
  });
  r.sync("hide_from_todo", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    return unit_result_to_ipc(hide_from_todo(inv.conn(), message_key(a), a.opt_text("messageId")));
  });
  r.sync("unhide_from_todo", [](Invocation& inv) -> Result<OJson> {
    // Built from the same key as hide_from_todo but without messageId, so a caller can undo the
    // hiding with the three values alone.
    return unit_result_to_ipc(unhide_from_todo(inv.conn(), message_key(inv.args)));
  });
  r.sync("list_todo_hidden", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_todo_hidden(inv.conn()));
    // Replies with message keys, not with full to-do records.
    return message_keys_json(list);
  });
}

}  // namespace qd::ipc
