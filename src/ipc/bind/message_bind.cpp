/*
 * Binds the commands that list, search and count stored messages, save attachments and record spam
 * feedback. The three message lists share one helper that passes an error through or serialises
 * the rows, so they reply in the same form. Most other bodies unwrap a result and wrap a number,
 * path or statistics; saving an attachment is the one that uses an environment object instead of
 * the database connection.
 */
#include "ipc/bind_all.hpp"
#include "store/message_record.hpp"
#include "ipc/messages/message_lists.hpp"
#include "ipc/messages/message_search.hpp"
#include "ipc/messages/save_attachment.hpp"
#include "ipc/messages/spam_feedback.hpp"
#include "worker/fts_backfill.hpp"

namespace qd::ipc {

namespace {

// Takes the whole result, so the callers need no error check of their own. Serialising returns a
// result too, and that is passed on as it stands.
Result<OJson> message_list_json(Result<std::vector<MessageDto>> r) {
  if (!r) return std::move(r).error();
  return serialize_message_list(*r);
}

}  // namespace

void bind_message_commands(BodyRegistry& r) {
  r.sync("list_messages", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    return message_list_json(
        list_messages(inv.conn(), a.opt_i64("accountId"), a.text("folder"), a.opt_i64("limit")));
  });
  r.sync("search_messages", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // The readiness of the text index is read anew on each call, so a search made after it changes
    // sees the new state without rebinding.
    return message_list_json(
        search_messages(inv.conn(), a.text("query"), a.opt_i64("limit"), fts_ready()));
  });
  r.sync("documents", [](Invocation& inv) -> Result<OJson> {
    return message_list_json(documents(inv.conn(), inv.args.opt_i64("limit")));
  });
  r.sync("save_attachment", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    QD_TRY_ASSIGN(auto path, save_attachment(a.text("filename"), a.text("dataB64"),
                                             a.boolean("open"), default_save_attachment_env()));
    return OJson(path);
  });
  r.sync("count_inbox_unread", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto n, count_inbox_unread(inv.conn()));
    return OJson(n);
  });
  r.sync("account_stats", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto stats, account_stats(inv.conn()));
    return account_stats_json(stats);
  });
  r.sync("record_spam_feedback", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // Filled by position, and the last three fields are all strings: a change in the order of
    // SpamFeedback's fields must be repeated here, as the compiler would not notice a swap.
    SpamFeedback f{a.i64("accountId"), a.text("folder"),  a.i64("uid"),     a.opt_text("messageId"),
                   a.text("fromAddr"), a.text("subject"), a.text("verdict")};
    QD_TRY(record_spam_feedback(inv.conn(), f));
    return OJson(nullptr);
  });
  r.sync("spam_feedback_count", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto n, spam_feedback_count(inv.conn()));
    return OJson(n);
  });
  // The count is wrapped directly, so this body has no error branch.
  r.sync("spam_local_count",
         [](Invocation& inv) -> Result<OJson> { return OJson(spam_local_count(inv.conn())); });
}

}  // namespace qd::ipc
