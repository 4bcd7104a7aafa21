#pragma once
// Mail-server configuration documents (the account-autoconfiguration XML format).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd::discovery {

struct ServerEntry {
  std::string type;                     // "imap", "pop3", "smtp", ...
  std::optional<std::string> hostname;  // the first `hostname`
  std::optional<std::uint16_t> port;    // the first `port`, when it is 1 to 65535
  std::string socket_type;              // "SSL", "STARTTLS", "plain", or empty
};

struct ConfigDocument {
  std::vector<ServerEntry> incoming;  // document order
  std::vector<ServerEntry> outgoing;
};

constexpr std::size_t kMaxDocumentBytes = 1u << 20;

// A body counts as a document when its root is `clientConfig` with an `emailProvider`
// child; anything else (and anything over 1 MiB) gives nothing.
std::optional<ConfigDocument> read_config_document(std::string_view body);

}  // namespace qd::discovery
