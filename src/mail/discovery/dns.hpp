#pragma once
// The DNS look-ups of account discovery: MX, TXT and SRV records by name. A resolver is a
// record of three blocking functions; the libresolv one asks Google Public DNS (or the given
// servers, for tests), never the system's resolvers; the canned one answers from tables
// (unit tests).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace qd::discovery {

struct MxRecord {
  std::uint16_t preference = 0;
  std::string exchange;  // without the trailing dot; empty for the root name
};

struct SrvRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;  // without the trailing dot; empty for the root name
};

// One TXT record: its character strings, kept apart.
using TxtRecord = std::vector<std::string>;

// Records in the order the server gave them. A name without records answers an empty list.
struct Resolver {
  std::function<Result<std::vector<MxRecord>>(const std::string&)> mx;
  std::function<Result<std::vector<TxtRecord>>(const std::string&)> txt;
  std::function<Result<std::vector<SrvRecord>>(const std::string&)> srv;
};

// Google Public DNS: two IPv4 and two IPv6 servers.
inline const std::vector<std::string> kPublicDnsServers = {
    "8.8.8.8", "8.8.4.4", "2001:4860:4860::8888", "2001:4860:4860::8844"};

struct DnsSettings {
  // IPv4 or IPv6 addresses, asked in this order (UDP, then TCP for a long answer).
  std::vector<std::string> servers = kPublicDnsServers;
  std::uint16_t server_port = 53;
  std::chrono::seconds timeout{5};  // per attempt
  int attempts = 2;
};

// libresolv: a fresh resolver state per query, holding only the settings' servers.
Resolver dns_resolver(DnsSettings settings);

// The servers a query asks, in order, as libresolv holds them ("8.8.8.8:53",
// "[2001:4860:4860::8888]:53"); an error when one is not an IP address.
Result<std::vector<std::string>> dns_servers_asked(const DnsSettings& settings);

struct CannedDns {
  std::map<std::string, std::vector<MxRecord>> mx;
  std::map<std::string, std::vector<TxtRecord>> txt;
  std::map<std::string, std::vector<SrvRecord>> srv;
};
Resolver canned_resolver(CannedDns tables);

}  // namespace qd::discovery
