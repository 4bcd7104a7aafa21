#pragma once
// Unfinished messages of the compose window, kept in the store.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_codecs.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

inline constexpr std::size_t kDraftSnippetChars = 140;

struct DraftListItem {
  std::int64_t id = 0;
  std::optional<std::int64_t> account_id;
  std::string to;
  std::string subject;
  std::string snippet;  // the body's first 140 characters
  std::int64_t attach_count = 0;
  std::int64_t updated_at = 0;
};

// One attachment of a saved draft: an index into the list the draft's row holds, or a file
// sent ahead with `stage_draft_attachment`.
struct DraftAttachmentRef {
  std::optional<std::int64_t> keep;
  std::optional<std::int64_t> upload;
};

// A save that carries only what changed: the small fields always, the body, the HTML and the
// attachments unless `kept` names them ("body", "html", "attachments"), which stay as stored.
struct DraftChanges {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> account_id;
  std::string to;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::string subject;
  std::optional<std::string> in_reply_to;
  std::string body;
  std::optional<std::string> html;
  std::vector<DraftAttachmentRef> attachments;
  std::vector<std::string> kept;
};

// A stored draft: its content, and when it was last saved.
struct DraftFull : MessageContent {
  std::int64_t id = 0;
  std::optional<std::int64_t> account_id;
  std::int64_t updated_at = 0;
};

Result<void> ensure_drafts_table(sql::Connection& c);
// Updates the draft with the input's id (returning it even when that draft is gone, which is
// not recreated) or inserts a new one and returns its id. The attachments go into the row's
// text whole, replacing the draft's files.
Result<std::int64_t> save_draft(sql::Connection& c, const DraftInput& in);
// Most recently saved first.
// Holds a file for a later `save_draft_changes`, which makes it a file of the draft; files no
// draft names are dropped after a day.
Result<std::int64_t> stage_draft_attachment(sql::Connection& c, const AttachmentInput& a);
// As `save_draft`, writing only the fields the changes carry. A new draft carries them all.
Result<std::int64_t> save_draft_changes(sql::Connection& c, const DraftChanges& in);
Result<std::vector<DraftListItem>> list_drafts(sql::Connection& c);
Result<DraftFull> get_draft(sql::Connection& c, std::int64_t id);
Result<void> delete_draft(sql::Connection& c, std::int64_t id);

// Attachments in a stored text; 0 when it does not parse.
std::int64_t attachment_count(std::string_view attachments_json);

}  // namespace qd

QD_RECORD(qd::DraftAttachmentRef, "DraftAttachmentRef",
          {field("keep", &DraftAttachmentRef::keep, O),
           field("upload", &DraftAttachmentRef::upload, O)})
QD_RECORD(qd::DraftChanges, "DraftChanges",
          {field("id", &DraftChanges::id, O), field("account_id", &DraftChanges::account_id, O),
           field("to", &DraftChanges::to, D), field("cc", &DraftChanges::cc, O),
           field("bcc", &DraftChanges::bcc, O), field("subject", &DraftChanges::subject, D),
           field("in_reply_to", &DraftChanges::in_reply_to, O),
           field("body", &DraftChanges::body, D), field("html", &DraftChanges::html, O),
           field("attachments", &DraftChanges::attachments, D),
           field("kept", &DraftChanges::kept, D)},
          /*all_defaulted=*/true)

// Written to the page field by field, in this order.
QD_RECORD(qd::DraftListItem, "DraftListItem",
          {field("id", &DraftListItem::id), field("account_id", &DraftListItem::account_id),
           field("to", &DraftListItem::to), field("subject", &DraftListItem::subject),
           field("snippet", &DraftListItem::snippet),
           field("attach_count", &DraftListItem::attach_count),
           field("updated_at", &DraftListItem::updated_at)})
QD_RECORD(qd::DraftFull, "DraftFull",
          {field("id", &DraftFull::id), field("account_id", &DraftFull::account_id),
           field("to", &DraftFull::to), field("cc", &DraftFull::cc), field("bcc", &DraftFull::bcc),
           field("subject", &DraftFull::subject), field("body", &DraftFull::body),
           field("html", &DraftFull::html), field("in_reply_to", &DraftFull::in_reply_to),
           field("attachments", &DraftFull::attachments),
           field("updated_at", &DraftFull::updated_at)})
