// The send command: its argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "mail/smtp/smtp_send.hpp"

namespace qd::ipc {

void bind_send_commands(BodyRegistry& r) {
  r.async<Input<SendInput>>(
      "send_message", [](Invocation& inv, const Input<SendInput>& a) -> rt::Task<Result<OJson>> {
        TaskContext ctx = task_context(*inv.app);
        SmtpDeps deps = smtp_deps_for(ctx);
        auto task = send_message(std::move(ctx), std::move(deps), a.input);
        auto sent = co_await std::move(task);
        if (!sent) co_return std::move(sent).error();
        co_return OJson(nullptr);
      });
}

}  // namespace qd::ipc
