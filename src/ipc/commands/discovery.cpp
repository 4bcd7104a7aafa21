// The account discovery command: its argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "mail/discovery/discover.hpp"

namespace qd::ipc {

namespace {

struct DiscoverAccount {
  std::string email;
  static constexpr auto args() { return std::tuple{arg("email", &DiscoverAccount::email)}; }
};

}  // namespace

void bind_discovery_commands(BodyRegistry& r) {
  r.async<DiscoverAccount>(
      "discover_account", [](Invocation& inv, const DiscoverAccount& a) -> rt::Task<Result<OJson>> {
        auto found = co_await discovery::discover_account(
            a.email, discovery::discovery_options(inv.app->endpoints));
        if (!found) co_return std::move(found).error();
        co_return discovery::to_json(*found);
      });
}

}  // namespace qd::ipc
