// The account discovery command: its argument struct beside its body.
#include <charconv>

#include "ipc/bind_all.hpp"
#include "mail/discovery/discover.hpp"

namespace qd::ipc {

namespace {

discovery::DiscoveryOptions discovery_options(const App& app) {
  discovery::DiscoveryOptions o;
  o.isp_database = app.endpoints.isp_database;
  o.connect_to = app.endpoints.connect_to;
  const std::string& dns = app.endpoints.dns_server;
  if (const auto colon = dns.rfind(':'); colon != std::string::npos) {
    o.dns.server_address = dns.substr(0, colon);
    std::from_chars(dns.data() + colon + 1, dns.data() + dns.size(), o.dns.server_port);
  } else {
    o.dns.server_address = dns;
  }
  return o;
}

struct DiscoverAccount {
  std::string email;
  static constexpr auto args() { return std::tuple{arg("email", &DiscoverAccount::email)}; }
};

}  // namespace

void bind_discovery_commands(BodyRegistry& r) {
  r.async<DiscoverAccount>(
      "discover_account", [](Invocation& inv, const DiscoverAccount& a) -> rt::Task<Result<OJson>> {
        auto found = co_await discovery::discover_account(a.email, discovery_options(*inv.app));
        if (!found) co_return std::move(found).error();
        co_return discovery::to_json(*found);
      });
}

}  // namespace qd::ipc
