/*
 * Binds the commands for drafts and for the outbox of scheduled messages. Each body reads its
 * arguments, calls one function on the database connection and converts the outcome: lists and
 * single drafts through their own JSON helpers, saved or scheduled items as an id, deletions and
 * cancellations as null. An error from the called function skips the conversion.
 */
#include "ipc/bind_all.hpp"
#include "ipc/drafts/drafts.hpp"
#include "ipc/drafts/outbox.hpp"

namespace qd::ipc {

void bind_draft_commands(BodyRegistry& r) {
  r.sync("save_draft", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto id, save_draft(inv.conn(), inv.args.record<DraftInput>("input")));
    return OJson(id);
  });
  r.sync("list_drafts", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_drafts(inv.conn()));
    return drafts_json(list);
  });
  r.sync("get_draft", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto d, get_draft(inv.conn(), inv.args.i64("id")));
    return draft_json(d);
  });
  r.sync("delete_draft", [](Invocation& inv) -> Result<OJson> {
    QD_TRY(delete_draft(inv.conn(), inv.args.i64("id")));
    return OJson(nullptr);
  });
  r.sync("schedule_message", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // The message and its sending time are separate arguments: sendAt travels beside the input
    // record, not inside it.
    QD_TRY_ASSIGN(auto id,
                  schedule_message(inv.conn(), a.record<SendInput>("input"), a.i64("sendAt")));
    return OJson(id);
  });
  r.sync("list_outbox", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_outbox(inv.conn()));
    return outbox_json(list);
  });
  r.sync("cancel_outbox", [](Invocation& inv) -> Result<OJson> {
    QD_TRY(cancel_outbox(inv.conn(), inv.args.i64("id")));
    return OJson(nullptr);
  });
}

}  // namespace qd::ipc
