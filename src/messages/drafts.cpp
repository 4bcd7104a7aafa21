/*
 * Stores, lists, loads and deletes compose drafts in SQLite. A draft's attachments can live in two
 * places: as text inside its row, which save_draft writes whole, and as draft_uploads rows named
 * by the row's file_ids list, which save_draft_changes writes. Each save that writes attachments
 * empties the other place, and readers put the text's attachments before the files. Files arrive
 * through stage_draft_attachment first and become a draft's own when a later save names their id.
 * Changes to an existing draft and its files share one transaction, so the list and the files it
 * names move together.
 */
#include "messages/drafts.hpp"

#include <algorithm>

#include "lib/record_codecs.hpp"
#include "lib/unicode_text.hpp"
#include "mail/mime/attachments_json.hpp"
#include "store/row_record.hpp"
#include "store/schema.hpp"

namespace qd {
namespace {

// A drafts row as stored: the attachments of older saves as their text, the files by id. The
// list reads no cc, bcc, html or reply reference.
struct DraftRow : DraftFull {
  std::string attachments_json;
  // Length of the row's file list, computed by the list's query; it stays 0 in get_draft, which
  // loads the files themselves.
  std::int64_t file_count = 0;
};

}  // namespace
}  // namespace qd

// One mapping serves two queries with different columns: get_draft selects no file_count, so that
// field must be allowed to be absent. The recipient field is read from the column to_addrs.
QD_RECORD(qd::DraftRow, "DraftRow",
          {field("id", &DraftRow::id), field("account_id", &DraftRow::account_id),
           field("to", &DraftRow::to, R, "to_addrs"), field("cc", &DraftRow::cc, O),
           field("bcc", &DraftRow::bcc, O), field("subject", &DraftRow::subject),
           field("body", &DraftRow::body), field("html", &DraftRow::html, O),
           field("in_reply_to", &DraftRow::in_reply_to, O),
           field("attachments_json", &DraftRow::attachments_json),
           field("file_count", &DraftRow::file_count, D),
           field("updated_at", &DraftRow::updated_at)})

namespace qd {

std::int64_t attachment_count(std::string_view attachments_json) {
  return static_cast<std::int64_t>(
      attachments_or_empty(parse_attachments_json(attachments_json)).size());
}

// The operations here call this before their first query and before opening a transaction, so both
// statements must bear being run again and again.
Result<void> ensure_drafts_table(sql::Connection& c) {
  QD_TRY(c.execute(kDraftsTableSql));
  QD_TRY(c.execute(kDraftUploadsTableSql));
  return {};
}

namespace {

// The ids of the files a draft names, in order.
Result<std::vector<std::int64_t>> file_ids(sql::Connection& c, std::int64_t draft_id) {
  // json_each gives each element's array index as its key, so sorting by it keeps the stored
  // order. A draft that does not exist yields an empty list, not an error.
  return c.query_column<std::int64_t>(
      "SELECT j.value FROM drafts d, json_each(d.file_ids) j WHERE d.id=?1 ORDER BY j.key",
      {draft_id});
}

// Builds the text stored in file_ids: 3 and 8 become "[3,8]", and no ids become "[]", which
// json_each reads as no rows.
std::string ids_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// Drops the files of `before` that `after` no longer names.
Result<void> drop_files(sql::Connection& c, const std::vector<std::int64_t>& before,
                        const std::vector<std::int64_t>& after) {
  for (std::int64_t f : before) {
    if (std::find(after.begin(), after.end(), f) == after.end())
      QD_TRY(c.execute("DELETE FROM draft_uploads WHERE id=?1", {f}));
  }
  return {};
}

}  // namespace

Result<std::int64_t> save_draft(sql::Connection& c, const DraftInput& in) {
  const std::string attachments = attachments_to_json(in.attachments);
  QD_TRY(ensure_drafts_table(c));
  if (in.id) {
    QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
    // Read before the UPDATE, which empties the list; afterwards nothing would tell which files
    // belonged to this draft.
    QD_TRY_ASSIGN(auto before, file_ids(c, *in.id));
    // The new text and the empty file list are set together. Were file_ids left alone, get_draft
    // would show the old files beside the new attachments.
    QD_TRY(c.execute(
        "UPDATE drafts SET account_id=?1, to_addrs=?2, cc=?3, bcc=?4, subject=?5, body=?6, "
        "html=?7, in_reply_to=?8, attachments_json=?9, file_ids='[]', "
        "updated_at=strftime('%s','now') WHERE id=?10",
        {in.account_id, in.to, in.cc, in.bcc, in.subject, in.body, in.html, in.in_reply_to,
         attachments, *in.id}));
    QD_TRY(drop_files(c, before, {}));
    QD_TRY(tx.commit());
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
  QD_TRY(ensure_drafts_table(c));
  // Sweeps out abandoned files on each staging: those older than 86400 seconds, one day, that no
  // draft's list names. A file named by a draft stays however old it is.
  QD_TRY(
      c.execute("DELETE FROM draft_uploads WHERE created_at < CAST(strftime('%s','now') AS "
                "INTEGER) - 86400 AND id NOT IN (SELECT j.value FROM drafts, "
                "json_each(drafts.file_ids) j)"));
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

// An unknown name is refused, not skipped: with a misspelt "body" ignored, the save would
// overwrite the stored body with whatever the input holds, empty by default.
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

// The files the references make, by id: kept ones from the draft's stored list (one held in
// an older save's attachments text becomes a file of its own), sent-ahead ones as they are.
Result<std::vector<std::int64_t>> resolve_files(sql::Connection& c, std::int64_t draft_id,
                                                const std::vector<DraftAttachmentRef>& refs) {
  std::optional<std::vector<AttachmentInput>> in_text;
  std::vector<std::int64_t> stored;
  std::vector<std::int64_t> out;
  out.reserve(refs.size());
  for (const auto& r : refs) {
    // Equal here means both set or neither set; exactly one of the two must be given.
    if (r.keep.has_value() == r.upload.has_value())
      return AppError::other("a draft attachment names either a kept one or an upload");
    if (r.keep) {
      // Loaded on the first kept reference and reused for the rest, so a save with only uploads
      // never reads the old text. If the draft has no row, both lists are empty and any index is
      // refused.
      if (!in_text) {
        QD_TRY_ASSIGN(auto text,
                      c.query_column<std::string>("SELECT attachments_json FROM drafts WHERE id=?1",
                                                  {draft_id}));
        in_text = text.empty() ? std::vector<AttachmentInput>{}
                               : attachments_or_empty(parse_attachments_json(text.front()));
        QD_TRY_ASSIGN(stored, file_ids(c, draft_id));
      }
      // An index counts through the text's attachments first, then the files, the same order
      // get_draft returns. With 2 in the text and files 7 and 9, index 1 is the text's second,
      // index 3 is file 9, and index 4 is refused.
      const std::size_t n = in_text->size();
      if (*r.keep < 0 || static_cast<std::size_t>(*r.keep) >= n + stored.size())
        return AppError::other("the draft's attachment is no longer stored");
      const auto k = static_cast<std::size_t>(*r.keep);
      if (k >= n) {
        out.push_back(stored[k - n]);
        continue;
      }
      const AttachmentInput& a = (*in_text)[k];
      // The copy gets a new id, which the caller stores in file_ids while it clears the text.
      QD_TRY(c.execute("INSERT INTO draft_uploads (filename, mime, data_b64) VALUES (?1, ?2, ?3)",
                       {a.filename, a.mime, a.data_b64}));
      out.push_back(c.last_insert_id());
      continue;
    }
    // Held, and no other draft's file.
    QD_TRY_ASSIGN(auto held,
                  c.query_column<std::int64_t>(
                      "SELECT id FROM draft_uploads WHERE id=?1 AND id NOT IN (SELECT j.value "
                      "FROM drafts, json_each(drafts.file_ids) j WHERE drafts.id<>?2)",
                      {*r.upload, draft_id}));
    // Empty when the file was swept away or another draft names it. Sharing is refused because
    // drop_files deletes by id, so one draft letting go of the file would take it from the other.
    // A file already in this draft passes, so naming the same upload again works.
    if (held.empty()) return AppError::other("the attachment sent ahead is no longer held");
    out.push_back(*r.upload);
  }
  return out;
}

}  // namespace

Result<std::int64_t> save_draft_changes(sql::Connection& c, const DraftChanges& in) {
  QD_TRY_ASSIGN(const KeptFields kept, kept_fields(in.kept));
  QD_TRY(ensure_drafts_table(c));
  // This also guarantees that `files` is set by the time the INSERT below reads it.
  if (!in.id && (kept.body || kept.html || kept.attachments))
    return AppError::other("a new draft carries every field");
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  if (in.id) {
    // Checked before the references are resolved, so a kept index into a vanished draft ends
    // quietly here and not as an error.
    QD_TRY_ASSIGN(auto present,
                  c.query_column<std::int64_t>("SELECT id FROM drafts WHERE id=?1", {*in.id}));
    // A draft deleted meanwhile is not made again.
    if (present.empty()) return *in.id;
  }
  std::vector<std::int64_t> before;
  std::optional<std::vector<std::int64_t>> files;
  // With the attachments kept, `files` stays unset: neither attachment column is written and no
  // file is dropped.
  if (!kept.attachments) {
    if (in.id) {
      QD_TRY_ASSIGN(before, file_ids(c, *in.id));
    }
    // Must run before the row is updated, since kept references are looked up in the text and list
    // that the update replaces.
    QD_TRY_ASSIGN(auto ids, resolve_files(c, in.id.value_or(0), in.attachments));
    files = std::move(ids);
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
    // The text is cleared because its kept attachments are now files; leaving it would list them
    // twice.
    if (files)
      QD_TRY(c.execute("UPDATE drafts SET attachments_json='[]', file_ids=?1 WHERE id=?2",
                       {ids_json(*files), id}));
  } else {
    QD_TRY(c.execute(
        "INSERT INTO drafts (account_id, to_addrs, cc, bcc, subject, body, html, in_reply_to, "
        "file_ids) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
        {in.account_id, in.to, in.cc, in.bcc, in.subject, in.body, in.html, in.in_reply_to,
         ids_json(*files)}));
    id = c.last_insert_id();
  }
  // With files 4 and 5 before and 5 and 9 after, only 4 is deleted. A new draft has nothing in
  // `before`.
  if (files) QD_TRY(drop_files(c, before, *files));
  QD_TRY(tx.commit());
  return id;
}

Result<std::vector<DraftListItem>> list_drafts(sql::Connection& c) {
  QD_TRY(ensure_drafts_table(c));
  // Counts the files with json_array_length, so their contents are not loaded for the list.
  QD_TRY_ASSIGN(auto rows, sql::query_records<DraftRow>(
                               c,
                               "SELECT id, account_id, to_addrs, subject, body, attachments_json, "
                               "json_array_length(file_ids) AS file_count, updated_at FROM drafts "
                               "ORDER BY updated_at DESC"));
  std::vector<DraftListItem> out;
  out.reserve(rows.size());
  for (DraftRow& r : rows)
    out.push_back({.id = r.id,
                   .account_id = r.account_id,
                   .to = std::move(r.to),
                   .subject = std::move(r.subject),
                   .snippet = std::string(code_point_prefix(r.body, kDraftSnippetChars)),
                   .attach_count = attachment_count(r.attachments_json) + r.file_count,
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
  // Appended after the text's attachments; this order is what a later `keep` index refers to, so
  // it must match resolve_files.
  QD_TRY_ASSIGN(auto files, sql::query_records<AttachmentInput>(
                                c,
                                "SELECT u.filename, u.mime, u.data_b64 FROM drafts d, "
                                "json_each(d.file_ids) j JOIN draft_uploads u ON u.id=j.value "
                                "WHERE d.id=?1 ORDER BY j.key",
                                {id}));
  for (auto& f : files) r.attachments.push_back(std::move(f));
  // Moves out only the DraftFull part, leaving the raw attachments text behind.
  DraftFull d = std::move(static_cast<DraftFull&>(r));
  return d;
}

Result<void> delete_draft(sql::Connection& c, std::int64_t id) {
  QD_TRY(ensure_drafts_table(c));
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  // The list lives in the row, so it is read before the row goes. For an id with no draft, nothing
  // is deleted and the call succeeds.
  QD_TRY_ASSIGN(auto files, file_ids(c, id));
  QD_TRY(c.execute("DELETE FROM drafts WHERE id=?1", {id}));
  QD_TRY(drop_files(c, files, {}));
  QD_TRY(tx.commit());
  return {};
}

}  // namespace qd
