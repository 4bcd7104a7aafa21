#include "messages/drafts.hpp"

#include "lib/record_codecs.hpp"
#include "lib/unicode_text.hpp"
#include "mail/mime/attachments_json.hpp"
#include "store/row_record.hpp"
#include "store/schema.hpp"

namespace qd {
namespace {

// A drafts row as stored: the attachments as their text. The list reads no cc, bcc, html or
// reply reference.
struct DraftRow : DraftFull {
  std::string attachments_json;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::DraftRow, "DraftRow",
          {field("id", &DraftRow::id), field("account_id", &DraftRow::account_id),
           field("to", &DraftRow::to, R, "to_addrs"), field("cc", &DraftRow::cc, O),
           field("bcc", &DraftRow::bcc, O), field("subject", &DraftRow::subject),
           field("body", &DraftRow::body), field("html", &DraftRow::html, O),
           field("in_reply_to", &DraftRow::in_reply_to, O),
           field("attachments_json", &DraftRow::attachments_json),
           field("updated_at", &DraftRow::updated_at)})

namespace qd {

std::int64_t attachment_count(std::string_view attachments_json) {
  return static_cast<std::int64_t>(
      attachments_or_empty(parse_attachments_json(attachments_json)).size());
}

Result<void> ensure_drafts_table(sql::Connection& c) {
  QD_TRY(c.execute(kDraftsTableSql));
  return {};
}

Result<std::int64_t> save_draft(sql::Connection& c, const DraftInput& in) {
  const std::string attachments = attachments_to_json(in.attachments);
  QD_TRY(ensure_drafts_table(c));
  if (in.id) {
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
  return c.last_insert_id();
}

Result<std::vector<DraftListItem>> list_drafts(sql::Connection& c) {
  QD_TRY(ensure_drafts_table(c));
  QD_TRY_ASSIGN(auto rows, sql::query_records<DraftRow>(
                               c,
                               "SELECT id, account_id, to_addrs, subject, body, attachments_json, "
                               "updated_at FROM drafts ORDER BY updated_at DESC"));
  std::vector<DraftListItem> out;
  out.reserve(rows.size());
  for (DraftRow& r : rows)
    out.push_back({.id = r.id,
                   .account_id = r.account_id,
                   .to = std::move(r.to),
                   .subject = std::move(r.subject),
                   .snippet = std::string(code_point_prefix(r.body, kDraftSnippetChars)),
                   .attach_count = attachment_count(r.attachments_json),
                   .updated_at = r.updated_at});
  return out;
}

Result<DraftFull> get_draft(sql::Connection& c, std::int64_t id) {
  QD_TRY(ensure_drafts_table(c));
  QD_TRY_ASSIGN(DraftRow r, sql::query_record<DraftRow>(
                                c,
                                "SELECT id, account_id, to_addrs, cc, bcc, subject, body, html, "
                                "in_reply_to, attachments_json, updated_at FROM drafts WHERE id=?1",
                                {id}));
  r.attachments = attachments_or_empty(parse_attachments_json(r.attachments_json));
  DraftFull d = std::move(static_cast<DraftFull&>(r));
  return d;
}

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
