/*
 * Lists, saves and deletes rows of the `signatures` table and writes one signature as JSON. A
 * failed statement ends the function with its error.
 */
#include "ipc/accounts/signature_commands.hpp"

namespace qd {

OJson to_json(const SignatureDto& s) {
  return rec::write_record(s);
}

Result<std::vector<SignatureDto>> list_signatures(sql::Connection& c) {
  // A NULL language reads as "en". Sorting uses the stored columns, and SQLite puts NULL first, so
  // signatures without an account lead the list.
  return c.query_map(
      "SELECT id, account_id, COALESCE(lang,'en'), name, html, is_default FROM signatures "
      "ORDER BY account_id, lang",
      {}, [](const sql::Row& r) -> Result<SignatureDto> {
        SignatureDto s;
        // The indexes follow the order of the SELECT columns; change both together.
        QD_TRY_ASSIGN(s.id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(s.account_id, r.get<std::optional<std::int64_t>>(1));
        QD_TRY_ASSIGN(s.lang, r.get<std::string>(2));
        QD_TRY_ASSIGN(s.name, r.get<std::string>(3));
        QD_TRY_ASSIGN(s.html, r.get<std::string>(4));
        QD_TRY_ASSIGN(s.is_default, r.get<bool>(5));
        return s;
      });
}

Result<std::int64_t> save_signature(sql::Connection& c, const SaveSignature& input) {
  if (input.id) {
    // Neither statement writes is_default: an update leaves it alone, an insert takes the column's
    // default.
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
