/*
 * Logs drafts in two steps and reads back those the user changed. record_tolvin_draft inserts the
 * row and returns the id that finalize_tolvin_draft later needs to add the sent text; until then
 * final_text keeps the row out of tolvin_corrections.
 */
#include "assistant/tolvin_drafts.hpp"

#include <algorithm>

#include "store/row_record.hpp"

namespace qd {

Result<std::int64_t> record_tolvin_draft(sql::Connection& c, const TolvinDraftInput& in) {
  QD_TRY(c.execute(
      "INSERT INTO tolvin_drafts (account_id, kind, provider, model, prompt, thread_text, "
      "draft_text) VALUES (?1,?2,?3,?4,?5,?6,?7)",
      {in.account_id, in.kind, in.provider, in.model, in.prompt, in.thread_text, in.draft_text}));
  // Read on the same connection right after the insert, since another insert there would replace
  // the value.
  return c.last_insert_id();
}

Result<void> finalize_tolvin_draft(sql::Connection& c, std::int64_t id,
                                   const std::string& final_text, bool inserted) {
  // An id that matches no row updates nothing and still succeeds.
  QD_TRY(
      c.execute("UPDATE tolvin_drafts SET final_text=?1, inserted=?2, sent=1, "
                "sent_at=strftime('%s','now') WHERE id=?3",
                {final_text, inserted, id}));
  return {};
}

Result<std::vector<CorrectionDto>> tolvin_corrections(sql::Connection& c, std::int64_t limit) {
  // SQLite's one-argument TRIM strips spaces only, so a differing line break at the end counts as
  // a correction. A NULL draft_text makes the comparison NULL, which leaves the row out.
  return sql::query_records<CorrectionDto>(
      c,
      "SELECT COALESCE(kind,'') AS kind, COALESCE(prompt,'') AS prompt, COALESCE(draft_text,'') "
      "AS draft, COALESCE(final_text,'') AS final_text FROM tolvin_drafts WHERE final_text IS "
      "NOT NULL AND TRIM(final_text) <> '' AND TRIM(final_text) <> TRIM(draft_text) ORDER BY "
      "COALESCE(sent_at, created_at) DESC LIMIT ?1",
      {std::clamp<std::int64_t>(limit, 1, 30)});
}

}  // namespace qd
