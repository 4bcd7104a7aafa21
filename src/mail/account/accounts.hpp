#pragma once
// Accounts: rows in the store, passwords only in the credential store. The steps that
// touch the credential store release the store lock around that work, so they are given the
// caller's lock rather than a bare connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "mail/account/account_record.hpp"
#include "platform/credentials.hpp"
#include "store/db_hold.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct AccountDto {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::optional<std::string> imap_host;
  std::int64_t imap_port = 993;
  // Left 0 here: the messages' counts fill it in (messages/account_counts.hpp), the one
  // definition every place showing an account's unread mail reads.
  std::int64_t unread = 0;
};

OJson to_json(const AccountDto& a);

Result<std::vector<AccountDto>> list_accounts(sql::Connection& c);

// The three below start with the store lock held by `hold` and may leave it released.
Result<std::int64_t> add_account(DbHold hold, CredentialStore& creds, const NewAccount& input);
Result<void> update_account(DbHold hold, CredentialStore& creds, std::int64_t account_id,
                            const UpdateAccount& input);
Result<void> delete_account(DbHold hold, CredentialStore& creds, std::int64_t account_id);

// The store's own text for a second account with the same address.
inline constexpr const char* kDuplicateAccountText = "UNIQUE constraint failed: accounts.email";
inline constexpr const char* kAddressControlCharacterText =
    "the address contains a control character";

}  // namespace qd

// Written to the page field by field, in this order.
QD_RECORD(qd::AccountDto, "AccountDto",
          {field("id", &AccountDto::id), field("name", &AccountDto::name),
           field("email", &AccountDto::email), field("imap_host", &AccountDto::imap_host),
           field("imap_port", &AccountDto::imap_port), field("unread", &AccountDto::unread)})
