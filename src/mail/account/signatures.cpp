#include "mail/account/signatures.hpp"

#include "store/row_record.hpp"

namespace qd {

OJson to_json(const SignatureDto& s) {
  return rec::write_record(s);
}

Result<std::vector<SignatureDto>> list_signatures(sql::Connection& c) {
  return sql::query_records<SignatureDto>(
      c,
      "SELECT id, account_id, COALESCE(lang,'en') AS lang, name, html, is_default FROM "
      "signatures ORDER BY account_id, signatures.lang");
}

Result<std::int64_t> save_signature(sql::Connection& c, const SaveSignature& input) {
  if (input.id) {
    QD_TRY(c.execute("UPDATE signatures SET account_id=?1, lang=?2, name=?3, html=?4 WHERE id=?5",
                     {input.account_id, input.lang, input.name, input.html, *input.id}));
    return *input.id;
  }
  QD_TRY(c.execute("INSERT INTO signatures (account_id, lang, name, html) VALUES (?1,?2,?3,?4)",
                   {input.account_id, input.lang, input.name, input.html}));
  return c.last_insert_id();
}

Result<void> delete_signature(sql::Connection& c, std::int64_t id) {
  QD_TRY(c.execute("DELETE FROM signatures WHERE id = ?1", {id}));
  return {};
}

}  // namespace qd
