/*
 * Binds the account connection test, an asynchronous command that awaits the test and replies with
 * the names it returns as a JSON array, empty if there are none.
 */
#include "ipc/bind_all.hpp"
#include "mail/account/connection_test.hpp"

namespace qd::ipc {

void bind_mail_commands(BodyRegistry& r) {
  r.async("test_account", [](Invocation& inv) -> rt::Task<Result<OJson>> {
    auto test = test_account(inv.args.record<NewAccount>("input"));
    auto names = co_await std::move(test);
    if (!names) co_return std::move(names).error();
    OJson out = OJson::array();
    for (const auto& n : *names) out.push_back(n);
    co_return out;
  });
}

}  // namespace qd::ipc
