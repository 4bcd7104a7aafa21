// The flag, move and delete commands: arguments in, results out; the work is in mail/sync.
#include "ipc/bind_all.hpp"
#include "mail/sync/message_ops.hpp"

namespace qd::ipc {

namespace {

// Gathers what a mail operation needs into one value that the operation can own while it is
// suspended. The database handle is tested before it is moved, because afterwards the local one
// can no longer be relied on.
Result<MailOps> mail_ops(const Invocation& inv) {
  auto db = inv.app->db();
  if (!db) return AppError::other("store not registered");
  return MailOps{std::move(db), inv.app->credentials, {}};
}

// A command on one message (accountId, folder, uid) that replies null.
template <class Op>
void bind_one(BodyRegistry& r, const char* name, Op op) {
  // `op` is captured by copy because the body is called long after bind_one has returned. A
  // coroutine lambda reads its captures from the closure, not from its own frame, so the
  // registered closure must still exist when `op` is used.
  r.async(name, [op](Invocation& inv) -> rt::Task<Result<OJson>> {
    auto ops = mail_ops(inv);
    // Leaves before `op` is called, so without a database no operation is started.
    if (!ops) co_return std::move(ops).error();
    // The arguments are read from the invocation inside this call, before the await below.
    auto run = op(std::move(*ops), inv);
    auto done = co_await std::move(run);
    if (!done) co_return std::move(done).error();
    co_return OJson(nullptr);
  });
}

// A command on a list of references that replies with a count.
template <class Op>
void bind_bulk(BodyRegistry& r, const char* name, Op op) {
  r.async(name, [op](Invocation& inv) -> rt::Task<Result<OJson>> {
    auto ops = mail_ops(inv);
    if (!ops) co_return std::move(ops).error();
    auto run = op(std::move(*ops), inv);
    auto done = co_await std::move(run);
    if (!done) co_return std::move(done).error();
    // This is the number the operation itself returned, not the length of the list: if three
    // references were sent and it returned 2, the reply is 2.
    co_return OJson(*done);
  });
}

}  // namespace

void bind_ops_commands(BodyRegistry& r) {
  bind_one(r, "set_flagged", [](MailOps ops, Invocation& inv) {
    return set_flagged(std::move(ops), inv.args.i64("accountId"), inv.args.text("folder"),
                       inv.args.i64("uid"), inv.args.boolean("flagged"));
  });
  bind_one(r, "mark_read", [](MailOps ops, Invocation& inv) {
    // The caller's boolean is passed on as it is, so the one command carries both values of the
    // flag.
    return mark_read(std::move(ops), inv.args.i64("accountId"), inv.args.text("folder"),
                     inv.args.i64("uid"), inv.args.boolean("seen"));
  });
  bind_one(r, "mark_answered", [](MailOps ops, Invocation& inv) {
    return mark_answered(std::move(ops), inv.args.i64("accountId"), inv.args.text("folder"),
                         inv.args.i64("uid"));
  });
  bind_one(r, "mark_spam", [](MailOps ops, Invocation& inv) {
    return mark_spam(std::move(ops), inv.args.i64("accountId"), inv.args.text("folder"),
                     inv.args.i64("uid"));
  });
  bind_one(r, "delete_message", [](MailOps ops, Invocation& inv) {
    return delete_message(std::move(ops), inv.args.i64("accountId"), inv.args.text("folder"),
                          inv.args.i64("uid"));
  });
  bind_one(r, "move_to_inbox", [](MailOps ops, Invocation& inv) {
    return move_to_inbox(std::move(ops), inv.args.i64("accountId"), inv.args.text("folder"),
                         inv.args.i64("uid"));
  });
  bind_one(r, "archive_message", [](MailOps ops, Invocation& inv) {
    return archive_message(std::move(ops), inv.args.i64("accountId"), inv.args.text("folder"),
                           inv.args.i64("uid"));
  });
  bind_bulk(r, "mark_read_bulk", [](MailOps ops, Invocation& inv) {
    // The type must be exactly the list type the argument was decoded to, since a std::any gives
    // its content back only under the type it was stored with.
    return mark_read_bulk(std::move(ops), inv.args.record<std::vector<MsgRef>>("refs"),
                          inv.args.boolean("seen"));
  });
  bind_bulk(r, "move_to_inbox_bulk", [](MailOps ops, Invocation& inv) {
    return move_to_inbox_bulk(std::move(ops), inv.args.record<std::vector<MsgRef>>("refs"));
  });
  bind_bulk(r, "delete_bulk", [](MailOps ops, Invocation& inv) {
    return delete_bulk(std::move(ops), inv.args.record<std::vector<MsgRef>>("refs"));
  });
}

}  // namespace qd::ipc
