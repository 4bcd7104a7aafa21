/*
 * Stores named lists and their members, one SQL statement per operation except for deleting a
 * list, which takes two in a transaction. Members are keyed by list and normalised address, so
 * adding and removing must normalise alike.
 */
#include "people/contact_lists.hpp"

#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

std::string member_address(const std::string& email) {
  return unicode_lower(trim_unicode_white_space(email));
}

}  // namespace

Result<std::int64_t> create_list(sql::Connection& c, const std::string& name) {
  QD_TRY(
      c.execute("INSERT INTO contact_lists (name) VALUES (?1)", {trim_unicode_white_space(name)}));
  return c.last_insert_id();
}

// An id that matches no list changes nothing and still succeeds.
Result<void> rename_list(sql::Connection& c, std::int64_t id, const std::string& name) {
  QD_TRY(c.execute("UPDATE contact_lists SET name=?1 WHERE id=?2",
                   {trim_unicode_white_space(name), id}));
  return {};
}

Result<void> delete_list(sql::Connection& c, std::int64_t id) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  QD_TRY(c.execute("DELETE FROM contact_list_members WHERE list_id=?1", {id}));
  QD_TRY(c.execute("DELETE FROM contact_lists WHERE id=?1", {id}));
  return tx.commit();
}

// Counting in a subquery keeps a list without members in the result, with a count of 0.
Result<std::vector<ContactListDto>> list_lists(sql::Connection& c) {
  return sql::query_records<ContactListDto>(
      c,
      "SELECT l.id, l.name, (SELECT COUNT(*) FROM contact_list_members m WHERE m.list_id=l.id) "
      "AS count FROM contact_lists l ORDER BY l.name COLLATE NOCASE");
}

// Members with the same name, such as all the unnamed ones, are ordered by address.
Result<std::vector<ListMemberDto>> list_members(sql::Connection& c, std::int64_t list_id) {
  return sql::query_records<ListMemberDto>(
      c,
      "SELECT email, name FROM contact_list_members WHERE list_id=?1 ORDER BY name COLLATE "
      "NOCASE, email",
      {list_id});
}

// The name is trimmed before the conflict rule sees it, so one of blanks alone counts as empty and
// keeps the saved name.
Result<void> add_list_member(sql::Connection& c, std::int64_t list_id, const std::string& email,
                             const std::string& name) {
  QD_TRY(
      c.execute("INSERT INTO contact_list_members (list_id, email, name) VALUES (?1,?2,?3) ON "
                "CONFLICT(list_id, email) DO UPDATE SET name=CASE WHEN excluded.name='' THEN "
                "contact_list_members.name ELSE excluded.name END",
                {list_id, member_address(email), trim_unicode_white_space(name)}));
  return {};
}

Result<void> remove_list_member(sql::Connection& c, std::int64_t list_id,
                                const std::string& email) {
  QD_TRY(c.execute("DELETE FROM contact_list_members WHERE list_id=?1 AND email=?2",
                   {list_id, member_address(email)}));
  return {};
}

}  // namespace qd
