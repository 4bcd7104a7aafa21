// The send command: its argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "mail/smtp/smtp_send.hpp"

namespace qd::ipc {

void bind_send_commands(BodyRegistry& r) {
  r.async<Input<SendInput>>("send_message", [](Invocation& inv, const Input<SendInput>& a) {
    TaskContext ctx = task_context(*inv.app);
    SmtpDeps deps = smtp_deps_for(ctx);
    return send_message(std::move(ctx), std::move(deps), a.input);
  });
}

}  // namespace qd::ipc
