#pragma once
// One SMTP delivery over libcurl: implicit TLS (port 465), else STARTTLS that must succeed
// (nothing is ever sent in clear), the peer verified against the system store, password
// login, an explicit envelope in which a single refused recipient fails the whole send.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace qd {

struct SmtpTimeouts {
  std::chrono::milliseconds connect{30'000};      // TCP and TLS set-up
  std::chrono::milliseconds reply{300'000};       // each reply, and an upload without progress
  std::chrono::milliseconds after_data{600'000};  // the reply to the end of the data
};

struct SmtpTarget {
  std::string host;
  std::uint16_t port = 587;
  bool implicit_tls = false;  // TLS from the first byte (port 465), else STARTTLS
  std::string user;
  std::string password;
  SmtpTimeouts timeouts;
};

// The name given in EHLO: this computer's host name, or "[127.0.0.1]" when it is not valid
// UTF-8 (or not a usable host name).
std::string smtp_ehlo_name();

// Delivers the bytes. Blocks: run it on the blocking pool. Failures are Smtp errors whose
// text carries curl's message and the server's reply.
Result<void> smtp_transfer(const SmtpTarget& target, std::string_view mail_from,
                           const std::vector<std::string>& recipients, std::string_view bytes);

}  // namespace qd
