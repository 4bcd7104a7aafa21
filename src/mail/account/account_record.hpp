#pragma once
// One configured mailbox as the mail code uses it. The password is not part of it: whoever
// connects reads it from the credential store at that moment.
#include <cstdint>
#include <string>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct AccountRecord {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::string imap_host;
  std::uint16_t imap_port = 993;
  std::string smtp_host;
  std::uint16_t smtp_port = 587;
  std::string secret_ref;  // credential-store user name of the mail password
};

// Reads the account on a connection the caller has locked. No row is the store's no-rows
// error; a stored port outside 0..65535 is an error rather than a wrapped number.
Result<AccountRecord> load_account(sql::Connection& c, std::int64_t account_id);

}  // namespace qd
