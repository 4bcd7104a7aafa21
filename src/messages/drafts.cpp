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

Result<std::int64_t> stage_draft_attachment(sql::Connection& c, const AttachmentInput& a) {
  QD_TRY(c.execute(kDraftUploadsTableSql));
  QD_TRY(
      c.execute("DELETE FROM draft_uploads WHERE created_at < CAST(strftime('%s','now') AS "
                "INTEGER) - 86400"));
  QD_TRY(c.execute("INSERT INTO draft_uploads (filename, mime, data_b64) VALUES (?1, ?2, ?3)",
                   {a.filename, a.mime, a.data_b64}));
  return c.last_insert_id();
}

namespace {

struct KeptFields {
  bool body = false;
  bool html = false;
  bool attachments = false;
};

Result<KeptFields> kept_fields(const std::vector<std::string>& names) {
  KeptFields k;
  for (const auto& n : names) {
    if (n == "body")
      k.body = true;
    else if (n == "html")
      k.html = true;
    else if (n == "attachments")
      k.attachments = true;
    else
      return AppError::other("unknown draft field: " + n);
  }
  return k;
}

// The attachments text the references make: kept ones from the row's list, sent-ahead ones
// from their holding rows (returned too, to be dropped once written).
Result<std::string> resolve_attachments(sql::Connection& c, std::int64_t draft_id,
                                        const std::vector<DraftAttachmentRef>& refs,
                                        std::vector<std::int64_t>& uploads) {
  std::optional<std::vector<AttachmentInput>> stored;
  std::vector<AttachmentInput> out;
  out.reserve(refs.size());
  for (const auto& r : refs) {
    if (r.keep.has_value() == r.upload.has_value())
      return AppError::other("a draft attachment names either a kept one or an upload");
    if (r.keep) {
      if (!stored) {
        QD_TRY_ASSIGN(auto text,
                      c.query_column<std::string>("SELECT attachments_json FROM drafts WHERE id=?1",
                                                  {draft_id}));
        stored = text.empty() ? std::vector<AttachmentInput>{}
                              : attachments_or_empty(parse_attachments_json(text.front()));
      }
      if (*r.keep < 0 || static_cast<std::size_t>(*r.keep) >= stored->size())
        return AppError::other("the draft's attachment is no longer stored");
      out.push_back((*stored)[static_cast<std::size_t>(*r.keep)]);
      continue;
    }
    QD_TRY_ASSIGN(
        auto rows,
        sql::query_records<AttachmentInput>(
            c, "SELECT filename, mime, data_b64 FROM draft_uploads WHERE id=?1", {*r.upload}));
    if (rows.empty()) return AppError::other("the attachment sent ahead is no longer held");
    out.push_back(std::move(rows.front()));
    uploads.push_back(*r.upload);
  }
  return attachments_to_json(out);
}

}  // namespace

Result<std::int64_t> save_draft_changes(sql::Connection& c, const DraftChanges& in) {
  QD_TRY_ASSIGN(const KeptFields kept, kept_fields(in.kept));
  QD_TRY(ensure_drafts_table(c));
  QD_TRY(c.execute(kDraftUploadsTableSql));
  if (!in.id && (kept.body || kept.html || kept.attachments))
    return AppError::other("a new draft carries every field");
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  if (in.id) {
    QD_TRY_ASSIGN(auto present,
                  c.query_column<std::int64_t>("SELECT id FROM drafts WHERE id=?1", {*in.id}));
    // A draft deleted meanwhile is not made again.
    if (present.empty()) return *in.id;
  }
  std::vector<std::int64_t> uploads;
  std::optional<std::string> attachments;
  if (!kept.attachments) {
    QD_TRY_ASSIGN(auto text, resolve_attachments(c, in.id.value_or(0), in.attachments, uploads));
    attachments = std::move(text);
  }
  std::int64_t id = 0;
  if (in.id) {
    id = *in.id;
    QD_TRY(
        c.execute("UPDATE drafts SET account_id=?1, to_addrs=?2, cc=?3, bcc=?4, subject=?5, "
                  "in_reply_to=?6, updated_at=strftime('%s','now') WHERE id=?7",
                  {in.account_id, in.to, in.cc, in.bcc, in.subject, in.in_reply_to, id}));
    if (!kept.body) QD_TRY(c.execute("UPDATE drafts SET body=?1 WHERE id=?2", {in.body, id}));
    if (!kept.html) QD_TRY(c.execute("UPDATE drafts SET html=?1 WHERE id=?2", {in.html, id}));
    if (attachments)
      QD_TRY(c.execute("UPDATE drafts SET attachments_json=?1 WHERE id=?2", {*attachments, id}));
  } else {
    QD_TRY(c.execute(
        "INSERT INTO drafts (account_id, to_addrs, cc, bcc, subject, body, html, in_reply_to, "
        "attachments_json) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
        {in.account_id, in.to, in.cc, in.bcc, in.subject, in.body, in.html, in.in_reply_to,
         *attachments}));
    id = c.last_insert_id();
  }
  for (std::int64_t u : uploads) QD_TRY(c.execute("DELETE FROM draft_uploads WHERE id=?1", {u}));
  QD_TRY(tx.commit());
  return id;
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
