#include "mail/account/account_record.hpp"

#include <limits>

namespace qd {

namespace {

Result<std::uint16_t> read_port(const sql::Row& row, int i) {
  auto v = row.get<std::int64_t>(i);
  if (!v) return std::move(v).error();
  if (*v < 0 || *v > std::numeric_limits<std::uint16_t>::max()) {
    return AppError::db("Integer " + std::to_string(*v) + " out of range at index " +
                        std::to_string(i) + ", name: " + row.column_name(i));
  }
  return static_cast<std::uint16_t>(*v);
}

}  // namespace

Result<AccountRecord> load_account(sql::Connection& c, std::int64_t account_id) {
  return c.query_row(
      "SELECT id, name, email, COALESCE(imap_host,''), COALESCE(imap_port,993), "
      "COALESCE(smtp_host,''), COALESCE(smtp_port,587), COALESCE(secret_ref, email) "
      "FROM accounts WHERE id = ?1",
      {account_id}, [](const sql::Row& r) -> Result<AccountRecord> {
        AccountRecord a;
        QD_TRY_ASSIGN(a.id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(a.name, r.get<std::string>(1));
        QD_TRY_ASSIGN(a.email, r.get<std::string>(2));
        QD_TRY_ASSIGN(a.imap_host, r.get<std::string>(3));
        QD_TRY_ASSIGN(a.imap_port, read_port(r, 4));
        QD_TRY_ASSIGN(a.smtp_host, r.get<std::string>(5));
        QD_TRY_ASSIGN(a.smtp_port, read_port(r, 6));
        QD_TRY_ASSIGN(a.secret_ref, r.get<std::string>(7));
        return a;
      });
}

}  // namespace qd
