/*
 * Stores pathways and their template touches in two tables linked by the pathway's key. Saving a
 * pathway updates or inserts one row, while saving templates replaces the whole series. Only
 * save_pathway normalizes the key; the other writers match it exactly, so they need it in its
 * stored form.
 */
#include "outreach/pathways.hpp"

#include "lib/text_trim.hpp"
#include "lib/unicode_case.hpp"
#include "outreach/outreach_texts.hpp"
#include "store/row_record.hpp"

namespace qd {

// Each inner space becomes its own underscore: " Cold  Leads " gives "cold__leads".
std::string normalize_pathway_key(const std::string& key) {
  std::string k = unicode_lower(trim_unicode_white_space(key));
  for (char& ch : k)
    if (ch == ' ') ch = '_';
  return k;
}

Result<std::vector<PathwayDto>> list_pathways(sql::Connection& c) {
  return sql::query_records<PathwayDto>(
      c,
      "SELECT key, label, COALESCE(description,'') AS description, sort FROM pathways ORDER BY "
      "sort, id");
}

Result<void> save_pathway(sql::Connection& c, const std::string& key, const std::string& label,
                          const std::string& description, std::int64_t sort) {
  const std::string k = normalize_pathway_key(key);
  const std::string l = trim_unicode_white_space(label);
  // Tested after trimming, so a label of spaces alone is refused before anything is written.
  if (k.empty() || l.empty()) return AppError::other(kPathwayNeedsName);
  // A save under an existing key updates that row in place, so its id, which breaks ties of sort
  // in list_pathways, stays the same.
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
  return sql::query_records<OutreachTemplateDto>(
      c,
      "SELECT pathway_key, step, day_offset, subject, body FROM outreach_templates ORDER BY "
      "pathway_key, step");
}

Result<void> save_outreach_templates(sql::Connection& c, const std::string& pathway_key,
                                     const std::vector<TouchIn>& touches) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c));
  // Clearing first keeps steps missing from the new list from lingering; an empty list leaves the
  // pathway without templates.
  QD_TRY(c.execute("DELETE FROM outreach_templates WHERE pathway_key=?1", {pathway_key}));
  for (const auto& t : touches) {
    QD_TRY(
        c.execute("INSERT INTO outreach_templates (pathway_key, step, day_offset, subject, "
                  "body) VALUES (?1,?2,?3,?4,?5)",
                  {pathway_key, t.step, t.day_offset, t.subject, t.body}));
  }
  return tx.commit();
}

}  // namespace qd
