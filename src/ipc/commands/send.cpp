// The send command: its argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "mail/smtp/smtp_send.hpp"

namespace qd::ipc {

void bind_send_commands(BodyRegistry& r) {
  r.async<Input<SendInput>>(
      "send_message", [](Invocation& inv, const Input<SendInput>& a) -> rt::Task<Result<OJson>> {
        auto task = send_message(*inv.app, smtp_deps_for(*inv.app), a.input);
        auto sent = co_await std::move(task);
        if (!sent) co_return std::move(sent).error();
        co_return OJson(nullptr);
      });
}

}  // namespace qd::ipc
