#include "mail/account/account_record.hpp"

#include "store/row_record.hpp"

namespace qd {

namespace {

constexpr const char* kSelectAccount =
    "SELECT id, name, email, COALESCE(imap_host,'') AS imap_host, COALESCE(imap_port,993) AS "
    "imap_port, COALESCE(smtp_host,'') AS smtp_host, COALESCE(smtp_port,587) AS smtp_port, "
    "COALESCE(caldav_url,'') AS caldav_url, COALESCE(caldav_user,'') AS caldav_user, "
    "COALESCE(secret_ref, email) AS secret_ref FROM accounts WHERE id = ?1";

// The port columns read as the u16 a connection takes, with the store's own texts for a
// value that does not fit, before the row is read as stored.
Result<AccountRecord> read_connectable(const sql::Row& r) {
  for (int i = 0; i < r.column_count(); ++i) {
    const std::string column = r.column_name(i);
    if (column != "imap_port" && column != "smtp_port") continue;
    rec::Cell cell = sql::cell_at(r, i);
    std::uint16_t port = 0;
    if (const rec::CellFit fit = rec::cell_into(cell, port); fit != rec::CellFit::Ok)
      return sql::column_fault(r, i, fit);
  }
  return sql::read_row<AccountRecord>(r);
}

}  // namespace

Result<AccountRecord> get_account(sql::Connection& c, std::int64_t account_id) {
  return sql::query_record<AccountRecord>(c, kSelectAccount, {account_id});
}

Result<AccountRecord> load_account(sql::Connection& c, std::int64_t account_id) {
  return c.query_row(kSelectAccount, {account_id}, read_connectable);
}

}  // namespace qd
