#include "ipc/outreach/pathway_commands.hpp"

#include "ipc/outreach/outreach_texts.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"

namespace qd {

std::string normalize_pathway_key(const std::string& key) {
  std::string k = unicode_lower(trim_unicode_white_space(key));
  for (char& ch : k)
    if (ch == ' ') ch = '_';
  return k;
}

Result<std::vector<PathwayDto>> list_pathways(sql::Connection& c) {
  return c.query_map(
      "SELECT key, label, COALESCE(description,''), sort FROM pathways ORDER BY "
      "sort, id",
      {}, [](const sql::Row& r) -> Result<PathwayDto> {
        PathwayDto p;
        QD_TRY_ASSIGN(p.key, r.get<std::string>(0));
        QD_TRY_ASSIGN(p.label, r.get<std::string>(1));
        QD_TRY_ASSIGN(p.description, r.get<std::string>(2));
        QD_TRY_ASSIGN(p.sort, r.get<std::int64_t>(3));
        return p;
      });
}

Result<void> save_pathway(sql::Connection& c, const std::string& key, const std::string& label,
                          const std::string& description, std::int64_t sort) {
  const std::string k = normalize_pathway_key(key);
  const std::string l = trim_unicode_white_space(label);
  if (k.empty() || l.empty()) return AppError::other(kPathwayNeedsName);
  QD_TRY(c.execute(
      "INSERT INTO pathways (key, label, description, sort) VALUES (?1,?2,?3,?4) ON "
      "CONFLICT(key) DO UPDATE SET label=excluded.label, description=excluded.description, "
      "sort=excluded.sort",
      {k, l, trim_unicode_white_space(description), sort}));
  return {};
}

Result<void> delete_pathway(sql::Connection& c, const std::string& key) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  QD_TRY(c.execute("DELETE FROM outreach_templates WHERE pathway_key=?1", {key}));
  QD_TRY(c.execute("DELETE FROM pathways WHERE key=?1", {key}));
  return tx.commit();
}

Result<std::vector<OutreachTemplateDto>> list_outreach_templates(sql::Connection& c) {
  return c.query_map(
      "SELECT pathway_key, step, day_offset, subject, body FROM outreach_templates ORDER BY "
      "pathway_key, step",
      {}, [](const sql::Row& r) -> Result<OutreachTemplateDto> {
        OutreachTemplateDto t;
        QD_TRY_ASSIGN(t.pathway_key, r.get<std::string>(0));
        QD_TRY_ASSIGN(t.step, r.get<std::int64_t>(1));
        QD_TRY_ASSIGN(t.day_offset, r.get<std::int64_t>(2));
        QD_TRY_ASSIGN(t.subject, r.get<std::string>(3));
        QD_TRY_ASSIGN(t.body, r.get<std::string>(4));
        return t;
      });
}

Result<void> save_outreach_templates(sql::Connection& c, const std::string& pathway_key,
                                     const std::vector<TouchIn>& touches) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  QD_TRY(c.execute("DELETE FROM outreach_templates WHERE pathway_key=?1", {pathway_key}));
  for (const auto& t : touches) {
    QD_TRY(
        c.execute("INSERT INTO outreach_templates (pathway_key, step, day_offset, subject, "
                  "body) VALUES (?1,?2,?3,?4,?5)",
                  {pathway_key, t.step, t.day_offset, t.subject, t.body}));
  }
  return tx.commit();
}

OJson pathways_json(const std::vector<PathwayDto>& list) {
  OJson arr = OJson::array();
  for (const auto& p : list) {
    OJson j = OJson::object();
    j["key"] = p.key;
    j["label"] = p.label;
    j["description"] = p.description;
    j["sort"] = p.sort;
    arr.push_back(std::move(j));
  }
  return arr;
}

OJson outreach_templates_json(const std::vector<OutreachTemplateDto>& list) {
  OJson arr = OJson::array();
  for (const auto& t : list) {
    OJson j = OJson::object();
    j["pathway_key"] = t.pathway_key;
    j["step"] = t.step;
    j["day_offset"] = t.day_offset;
    j["subject"] = t.subject;
    j["body"] = t.body;
    arr.push_back(std::move(j));
  }
  return arr;
}

}  // namespace qd
