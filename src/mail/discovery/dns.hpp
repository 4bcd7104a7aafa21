#pragma once
// The DNS look-ups of account discovery: MX, TXT and SRV records by name. A resolver is a
// record of three blocking functions; the libresolv one asks the system's resolvers (or a
// given server, for tests), the canned one answers from tables (unit tests).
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

struct DnsSettings {
  // Empty: the system's configuration (/etc/resolv.conf). Else this one IPv4 server.
  std::string server_address;
  std::uint16_t server_port = 53;
  std::chrono::seconds timeout{5};  // per attempt
  int attempts = 2;
};

// libresolv: a fresh resolver state per query (res_ninit), so configuration changes apply.
Resolver system_resolver(DnsSettings settings);

struct CannedDns {
  std::map<std::string, std::vector<MxRecord>> mx;
  std::map<std::string, std::vector<TxtRecord>> txt;
  std::map<std::string, std::vector<SrvRecord>> srv;
};
Resolver canned_resolver(CannedDns tables);

}  // namespace qd::discovery
