#pragma once
// Where the program reaches outside services. The program keeps the built-in values
// (built_in_endpoints); tests and the development tool point them at local fakes.
#include <string>
#include <vector>

namespace qd {

struct Endpoints {
  // The update manifest's URL; {{target}}, {{arch}} and {{current_version}} are filled in.
  std::string update_url;
  // Base64 of the minisign public key file that signs releases (152 characters).
  std::string update_public_key;
  // HTTPS origin of the support service.
  std::string support_origin;
  // HTTPS origin of the maker's app server: the model relay and the service sign-ins.
  std::string app_origin;
  // The built-in Google OAuth client (empty in builds without one).
  std::string gcal_client_id;
  std::string gcal_client_secret;
  // HTTPS base of the public ISP database of account discovery.
  std::string isp_database = "https://autoconfig.thunderbird.net";
  // "address:port" of one IPv4 DNS server for discovery (tests); empty: Google Public DNS.
  std::string dns_server;
  // The file an update replaces; empty: the running executable (resolved).
  std::string update_executable;
  // Test hook of the HTTP client: "host:port:127.0.0.1:port" entries.
  std::vector<std::string> connect_to;
};

// The values the program was built with.
Endpoints built_in_endpoints();

}  // namespace qd
