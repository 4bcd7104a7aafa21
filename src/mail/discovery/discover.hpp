#pragma once
// discover_account: finds an address's IMAP and SMTP servers from the provider's
// autoconfiguration documents, the public ISP database and DNS records. Nothing is stored
// and nothing is logged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/discovery/config_document.hpp"
#include "mail/discovery/dns.hpp"
#include "net/http_client.hpp"
#include "platform/endpoints.hpp"

namespace qd::discovery {

struct Discovered {
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string smtp_host;
  std::uint16_t smtp_port = 587;
};

inline constexpr const char* kIspDatabase = "https://autoconfig.thunderbird.net";

struct DiscoveryOptions {
  std::string isp_database = kIspDatabase;  // HTTPS base; "/v1.1/{domain}" is appended
  net::HttpLimits http = [] {
    net::HttpLimits l;
    l.connect = std::chrono::seconds(10);
    l.total = std::chrono::seconds(15);
    l.max_body = 1u << 20;
    return l;
  }();
  int max_redirects = 3;
  std::vector<std::string> connect_to;  // test hook of the HTTP client
  Resolver resolver;                    // unset: dns_resolver(dns)
  DnsSettings dns;
};

// The options the program's endpoints give: the ISP database, the test hook, and the DNS
// server as "address" or "address:port".
DiscoveryOptions discovery_options(const Endpoints& endpoints);

// The pieces of the chain that hold its ordering rules.
// MX: lowest preference first, equal ones in answer order; the exchange without its dots,
// absent when it is not a host name.
std::optional<std::string> first_mx_host(std::vector<MxRecord> records);
// SRV: root targets dropped, priority ascending then weight descending; absent when the
// best target is not a host name.
std::optional<SrvRecord> best_srv(std::vector<SrvRecord> records);
// The document the SRV records make: `_imap`, `_imaps`, then `_submission`.
ConfigDocument srv_document(const std::optional<SrvRecord>& imap,
                            const std::optional<SrvRecord>& imaps,
                            const std::optional<SrvRecord>& submission);
// The first "imap" server offering SSL, else the first "imap" one; the first "smtp" one.
Result<Discovered> choose_servers(const ConfigDocument& doc);

rt::Task<Result<Discovered>> discover_account(std::string email, DiscoveryOptions options);

}  // namespace qd::discovery

QD_RECORD(qd::discovery::Discovered, "Discovered",
          {field("imap_host", &discovery::Discovered::imap_host),
           field("imap_port", &discovery::Discovered::imap_port),
           field("smtp_host", &discovery::Discovered::smtp_host),
           field("smtp_port", &discovery::Discovered::smtp_port)})
