#include "mail/account/account_record.hpp"

#include "lib/record_reader.hpp"
#include "store/row_record.hpp"

QD_RECORD(qd::AccountRecord, "AccountRecord",
          {field("id", &AccountRecord::id), field("name", &AccountRecord::name),
           field("email", &AccountRecord::email), field("imap_host", &AccountRecord::imap_host),
           field("imap_port", &AccountRecord::imap_port),
           field("smtp_host", &AccountRecord::smtp_host),
           field("smtp_port", &AccountRecord::smtp_port),
           field("secret_ref", &AccountRecord::secret_ref)})

namespace qd {

Result<AccountRecord> load_account(sql::Connection& c, std::int64_t account_id) {
  return sql::query_record<AccountRecord>(
      c,
      "SELECT id, name, email, COALESCE(imap_host,'') AS imap_host, COALESCE(imap_port,993) AS "
      "imap_port, COALESCE(smtp_host,'') AS smtp_host, COALESCE(smtp_port,587) AS smtp_port, "
      "COALESCE(secret_ref, email) AS secret_ref FROM accounts WHERE id = ?1",
      {account_id});
}

}  // namespace qd
