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
  r.async<DiscoverAccount>("discover_account", [](Invocation& inv, const DiscoverAccount& a) {
    return discovery::discover_account(a.email, discovery::discovery_options(inv.app->endpoints));
  });
}

}  // namespace qd::ipc
