// The draft and outbox commands: each argument struct beside its body.
#include "messages/drafts.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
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

}  // namespace

void bind_draft_commands(BodyRegistry& r) {
  r.sync<Input<DraftInput>>("save_draft",
                            [](Invocation& inv, const Input<DraftInput>& a) -> Result<OJson> {
                              QD_TRY_ASSIGN(auto id, save_draft(inv.conn(), a.input));
                              return OJson(id);
                            });
  r.sync("list_drafts", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_drafts(inv.conn()));
    return drafts_json(list);
  });
  r.sync<ById>("get_draft", [](Invocation& inv, const ById& a) -> Result<OJson> {
    QD_TRY_ASSIGN(auto d, get_draft(inv.conn(), a.id));
    return draft_json(d);
  });
  r.sync<ById>("delete_draft", [](Invocation& inv, const ById& a) -> Result<OJson> {
    QD_TRY(delete_draft(inv.conn(), a.id));
    return OJson(nullptr);
  });
  r.sync<ScheduleMessage>(
      "schedule_message", [](Invocation& inv, const ScheduleMessage& a) -> Result<OJson> {
        QD_TRY_ASSIGN(auto id, schedule_message(inv.conn(), a.input, a.send_at));
        return OJson(id);
      });
  r.sync("list_outbox", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_outbox(inv.conn()));
    return outbox_json(list);
  });
  r.sync<ById>("cancel_outbox", [](Invocation& inv, const ById& a) -> Result<OJson> {
    QD_TRY(cancel_outbox(inv.conn(), a.id));
    return OJson(nullptr);
  });
}

}  // namespace qd::ipc
