// The to-do, triage and side-record commands: each argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "ipc/ipc_results.hpp"
#include "todos/todos.hpp"
#include "todos/triage.hpp"

namespace qd::ipc {

namespace {

struct ByLimit {
  std::optional<std::int64_t> limit;
  static constexpr auto args() { return std::tuple{arg("limit", &ByLimit::limit)}; }
};

// Both fields may be absent: the limit is passed on as it came, while a missing `withBodies` gets
// its default in the command's body.
struct ListTodos {
  std::optional<std::int64_t> limit;
  std::optional<bool> with_bodies;
  static constexpr auto args() {
    return std::tuple{arg("limit", &ListTodos::limit), arg("withBodies", &ListTodos::with_bodies)};
  }
};

// The names account_id, folder and uid matter beyond this struct: the message_key template reads
// exactly these three. The optional message_id is not part of the key and is handed over
// separately.
struct SaveAutoDraft {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::optional<std::string> message_id;
  std::string draft_text;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &SaveAutoDraft::account_id),
                      arg("folder", &SaveAutoDraft::folder), arg("uid", &SaveAutoDraft::uid),
                      arg("messageId", &SaveAutoDraft::message_id),
                      arg("draftText", &SaveAutoDraft::draft_text)};
  }
};

// The verdict and the reason are plain text as far as this struct goes; no set of allowed values
// is checked before save_email_class receives them.
struct SaveEmailClass {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::optional<std::string> message_id;
  std::string verdict;
  std::string reason;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &SaveEmailClass::account_id),
                      arg("folder", &SaveEmailClass::folder),
                      arg("uid", &SaveEmailClass::uid),
                      arg("messageId", &SaveEmailClass::message_id),
                      arg("verdict", &SaveEmailClass::verdict),
                      arg("reason", &SaveEmailClass::reason)};
  }
};

// ByMessage with an optional message_id added, which hide_from_todo stores or uses beside the key.
struct HideFromTodo {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::optional<std::string> message_id;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &HideFromTodo::account_id),
                      arg("folder", &HideFromTodo::folder), arg("uid", &HideFromTodo::uid),
                      arg("messageId", &HideFromTodo::message_id)};
  }
};

}  // namespace

// All of these are synchronous and work on inv.conn(), so each runs from start to end under the
// one store lock that the dispatcher holds for it.
void bind_todo_commands(BodyRegistry& r) {
  r.sync("triage_todos", [](Invocation& inv) { return triage_todos(inv.conn()); });
  r.sync<ListTodos>("list_todos", [](Invocation& inv, const ListTodos& a) {
    // Bodies are included unless the page asks otherwise: only an explicit `withBodies: false`
    // turns them off.
    return list_todos(inv.conn(), a.limit, a.with_bodies.value_or(true));
  });
  r.sync<SaveAutoDraft>("save_auto_draft", [](Invocation& inv, const SaveAutoDraft& a) {
    // The key is built from the three shared fields: account 2, folder "INBOX" and uid 41 give {2,
    // "INBOX", 41}. The same three values sent to delete_auto_draft name the same draft.
    return save_auto_draft(inv.conn(), message_key(a), a.message_id, a.draft_text);
  });
  r.sync("list_auto_drafts", [](Invocation& inv) { return list_auto_drafts(inv.conn()); });
  r.sync<ByMessage>("delete_auto_draft", [](Invocation& inv, const ByMessage& a) {
    return delete_auto_draft(inv.conn(), message_key(a));
  });
  r.sync<SaveEmailClass>("save_email_class", [](Invocation& inv, const SaveEmailClass& a) {
    return save_email_class(inv.conn(), message_key(a), a.message_id, a.verdict, a.reason);
  });
  r.sync("list_email_verdicts", [](Invocation& inv) { return list_email_verdicts(inv.conn()); });
  r.sync<ByLimit>("list_price_requests", [](Invocation& inv, const ByLimit& a) {
    return list_price_requests(inv.conn(), a.limit);
  });
  r.sync<ByMessage>("dismiss_price_request", [](Invocation& inv, const ByMessage& a) {
    return dismiss_price_request(inv.conn(), message_key(a));
  });
  r.sync<HideFromTodo>("hide_from_todo", [](Invocation& inv, const HideFromTodo& a) {
    return hide_from_todo(inv.conn(), message_key(a), a.message_id);
  });
  // Undoing needs the key alone, so this takes ByMessage and no message_id, although
  // hide_from_todo accepts one.
  r.sync<ByMessage>("unhide_from_todo", [](Invocation& inv, const ByMessage& a) {
    return unhide_from_todo(inv.conn(), message_key(a));
  });
  r.sync("list_todo_hidden", [](Invocation& inv) { return list_todo_hidden(inv.conn()); });
}

}  // namespace qd::ipc
