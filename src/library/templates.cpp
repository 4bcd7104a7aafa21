#include "library/templates.hpp"

#include "library/row_lists.hpp"
#include "store/row_record.hpp"

namespace qd {

Result<std::vector<TemplateDto>> list_templates(sql::Connection& c) {
  return rows_skipping_unreadable(
      c, "SELECT id, name, subject, body FROM templates ORDER BY name COLLATE NOCASE", {},
      sql::record_reader<TemplateDto>());
}

Result<std::int64_t> save_template(sql::Connection& c, std::optional<std::int64_t> id,
                                   const std::string& name, const std::string& subject,
                                   const std::string& body) {
  if (id && *id >= 1) {
    QD_TRY(c.execute(
        "UPDATE templates SET name=?1, subject=?2, body=?3, updated_at=strftime('%s','now') "
        "WHERE id=?4",
        {name, subject, body, *id}));
    return *id;
  }
  QD_TRY(c.execute("INSERT INTO templates (name, subject, body) VALUES (?1,?2,?3)",
                   {name, subject, body}));
  return c.last_insert_id();
}

Result<void> delete_template(sql::Connection& c, std::int64_t id) {
  QD_TRY(c.execute("DELETE FROM templates WHERE id=?1", {id}));
  return {};
}

OJson templates_json(const std::vector<TemplateDto>& list) {
  return rec::write_record_list(list);
}

}  // namespace qd
