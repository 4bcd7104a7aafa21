// The draft and outbox commands: each argument struct beside its body.
#include "messages/drafts.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "ipc/store_on_pool.hpp"
#include "messages/outbox.hpp"

namespace qd::ipc {

namespace {

struct ScheduleMessage {
  SendInput input;
  std::int64_t send_at = 0;
  static constexpr auto args() {
    return std::tuple{arg("input", &ScheduleMessage::input),
                      arg("sendAt", &ScheduleMessage::send_at)};
  }
};

struct StageAttachment {
  AttachmentInput attachment;
  static constexpr auto args() {
    return std::tuple{arg("attachment", &StageAttachment::attachment)};
  }
};

}  // namespace

void bind_draft_commands(BodyRegistry& r) {
  r.async<StageAttachment>("stage_draft_attachment", [](Invocation& inv, const StageAttachment& a) {
    return on_pool(
        inv, [att = a.attachment](sql::Connection& c) { return stage_draft_attachment(c, att); });
  });
  r.async<Input<DraftChanges>>("save_draft_changes", [](Invocation& inv,
                                                        const Input<DraftChanges>& a) {
    return on_pool(inv, [in = a.input](sql::Connection& c) { return save_draft_changes(c, in); });
  });
  r.sync<Input<DraftInput>>("save_draft", [](Invocation& inv, const Input<DraftInput>& a) {
    return save_draft(inv.conn(), a.input);
  });
  r.sync("list_drafts", [](Invocation& inv) { return list_drafts(inv.conn()); });
  // A draft's files come with it and go with it: megabytes read or freed off the window.
  r.async<ById>("get_draft", [](Invocation& inv, const ById& a) {
    return on_pool(inv, [id = a.id](sql::Connection& c) { return get_draft(c, id); });
  });
  r.async<ById>("delete_draft", [](Invocation& inv, const ById& a) {
    return on_pool(inv, [id = a.id](sql::Connection& c) { return delete_draft(c, id); });
  });
  r.sync<ScheduleMessage>("schedule_message", [](Invocation& inv, const ScheduleMessage& a) {
    return schedule_message(inv.conn(), a.input, a.send_at);
  });
  r.sync("list_outbox", [](Invocation& inv) { return list_outbox(inv.conn()); });
  r.sync<ById>("cancel_outbox", [](Invocation& inv, const ById& a) -> Result<void> {
    QD_TRY(cancel_outbox(inv.conn(), a.id));
    return {};
  });
}

}  // namespace qd::ipc
