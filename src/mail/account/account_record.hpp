#pragma once
// One configured mailbox, as the mail code connects with it and as the settings page shows
// it. The password is not part of it: whoever connects reads it from the credential store at
// that moment.
#include <cstdint>
#include <string>

#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct AccountRecord {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::string imap_host;
  // Ports as stored. load_account refuses one outside 0..65535, so a loaded record's ports
  // fit the u16 the connections take.
  std::int64_t imap_port = 993;
  std::string smtp_host;
  std::int64_t smtp_port = 587;
  std::string caldav_url;
  std::string caldav_user;
  std::string secret_ref;  // credential-store user name of the mail password
};

// The account as stored, for showing and editing: NULL columns read as their defaults (no
// host "", ports 993 and 587, no secret_ref the address), ports unchecked so that a wrong one
// can be seen and corrected. No row is the store's no-rows error.
Result<AccountRecord> get_account(sql::Connection& c, std::int64_t account_id);

// The same for connecting, on a connection the caller has locked: a stored port outside
// 0..65535 is an error rather than a wrapped number.
Result<AccountRecord> load_account(sql::Connection& c, std::int64_t account_id);

}  // namespace qd

// Written to the page field by field, in this order; the credential entry's name stays here.
QD_RECORD(qd::AccountRecord, "AccountRecord",
          {field("id", &AccountRecord::id), field("name", &AccountRecord::name),
           field("email", &AccountRecord::email), field("imap_host", &AccountRecord::imap_host),
           field("imap_port", &AccountRecord::imap_port),
           field("smtp_host", &AccountRecord::smtp_host),
           field("smtp_port", &AccountRecord::smtp_port),
           field("caldav_url", &AccountRecord::caldav_url),
           field("caldav_user", &AccountRecord::caldav_user),
           unwritten(field("secret_ref", &AccountRecord::secret_ref))})
