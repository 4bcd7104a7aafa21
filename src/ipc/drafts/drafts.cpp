/*
 * Keeps unsent messages in the `drafts` table and prepares them for the page. Each function that
 * touches the table first makes sure it exists, so any of them may be the first one called on a
 * new store. Attachments live as JSON text in one column: saving writes that text, the list only
 * counts its entries, and opening a draft parses them back into records.
 */
#include "ipc/drafts/drafts.hpp"

#include "lib/record_codecs.hpp"
#include "lib/unicode_text.hpp"
#include "mail/mime/attachments_json.hpp"
#include "store/schema.hpp"

namespace qd {

// Counts by parsing the text the same way get_draft does, so the number in a list agrees with what
// opening the draft shows. The outbox list uses it too.
std::int64_t attachment_count(std::string_view attachments_json) {
  return static_cast<std::int64_t>(
      attachments_or_empty(parse_attachments_json(attachments_json)).size());
}

Result<void> ensure_drafts_table(sql::Connection& c) {
  QD_TRY(c.execute(kDraftsTableSql));
  return {};
}

// An id in the input means overwrite that row, no id means insert a new one; either way the caller
// gets the id to pass on the next save.
Result<std::int64_t> save_draft(sql::Connection& c, const DraftInput& in) {
  const std::string attachments = attachments_to_json(in.attachments);
  QD_TRY(ensure_drafts_table(c));
  if (in.id) {
    // Every editable column is replaced, so the caller must send the whole draft and not just the
    // changed fields. The new updated_at moves the draft to the top of list_drafts.
    QD_TRY(c.execute(
        "UPDATE drafts SET account_id=?1, to_addrs=?2, cc=?3, bcc=?4, subject=?5, body=?6, "
        "html=?7, in_reply_to=?8, attachments_json=?9, updated_at=strftime('%s','now') WHERE "
        "id=?10",
        {in.account_id, in.to, in.cc, in.bcc, in.subject, in.body, in.html, in.in_reply_to,
         attachments, *in.id}));
    return *in.id;
  }
  QD_TRY(c.execute(
      "INSERT INTO drafts (account_id, to_addrs, cc, bcc, subject, body, html, in_reply_to, "
      "attachments_json) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
      {in.account_id, in.to, in.cc, in.bcc, in.subject, in.body, in.html, in.in_reply_to,
       attachments}));
  // Belongs to the INSERT just above; another insert on this connection in between would change
  // it.
  return c.last_insert_id();
}

Result<std::vector<DraftListItem>> list_drafts(sql::Connection& c) {
  QD_TRY(ensure_drafts_table(c));
  return c.query_map(
      "SELECT id, account_id, to_addrs, subject, body, attachments_json, updated_at FROM drafts "
      "ORDER BY updated_at DESC",
      {}, [](const sql::Row& r) -> Result<DraftListItem> {
        DraftListItem d;
        // The numbers are positions in the SELECT list, so a column added or moved there must be
        // matched here. The account is optional: a draft can be saved before one is chosen.
        QD_TRY_ASSIGN(d.id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(d.account_id, r.get<std::optional<std::int64_t>>(1));
        QD_TRY_ASSIGN(d.to, r.get<std::string>(2));
        QD_TRY_ASSIGN(d.subject, r.get<std::string>(3));
        QD_TRY_ASSIGN(auto body, r.get<std::string>(4));
        QD_TRY_ASSIGN(auto attachments, r.get<std::string>(5));
        QD_TRY_ASSIGN(d.updated_at, r.get<std::int64_t>(6));
        // Cut by code points, not bytes, so a character of several bytes is not split.
        d.snippet = std::string(code_point_prefix(body, kDraftSnippetChars));
        d.attach_count = attachment_count(attachments);
        return d;
      });
}

Result<DraftFull> get_draft(sql::Connection& c, std::int64_t id) {
  QD_TRY(ensure_drafts_table(c));
  return c.query_row(
      "SELECT id, account_id, to_addrs, cc, bcc, subject, body, html, in_reply_to, "
      "attachments_json, updated_at FROM drafts WHERE id=?1",
      {id}, [](const sql::Row& r) -> Result<DraftFull> {
        DraftFull d;
        QD_TRY_ASSIGN(d.id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(d.account_id, r.get<std::optional<std::int64_t>>(1));
        QD_TRY_ASSIGN(d.to, r.get<std::string>(2));
        // Optional, so a NULL column stays distinct from an empty text.
        QD_TRY_ASSIGN(d.cc, r.get<std::optional<std::string>>(3));
        QD_TRY_ASSIGN(d.bcc, r.get<std::optional<std::string>>(4));
        QD_TRY_ASSIGN(d.subject, r.get<std::string>(5));
        QD_TRY_ASSIGN(d.body, r.get<std::string>(6));
        QD_TRY_ASSIGN(d.html, r.get<std::optional<std::string>>(7));
        QD_TRY_ASSIGN(d.in_reply_to, r.get<std::optional<std::string>>(8));
        QD_TRY_ASSIGN(auto attachments, r.get<std::string>(9));
        QD_TRY_ASSIGN(d.updated_at, r.get<std::int64_t>(10));
        d.attachments = attachments_or_empty(parse_attachments_json(attachments));
        return d;
      });
}

// An id that matches no row deletes nothing and still counts as success.
Result<void> delete_draft(sql::Connection& c, std::int64_t id) {
  QD_TRY(ensure_drafts_table(c));
  QD_TRY(c.execute("DELETE FROM drafts WHERE id=?1", {id}));
  return {};
}

OJson drafts_json(const std::vector<DraftListItem>& list) {
  return rec::write_record_list(list);
}

OJson draft_json(const DraftFull& d) {
  return rec::write_record(d);
}

}  // namespace qd
