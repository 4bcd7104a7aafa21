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

// A stored draft: its content, and when it was last saved.
struct DraftFull : MessageContent {
  std::int64_t id = 0;
  std::optional<std::int64_t> account_id;
  std::int64_t updated_at = 0;
};

Result<void> ensure_drafts_table(sql::Connection& c);
// Updates the draft with the input's id (returning it even when that draft is gone, which is
// not recreated) or inserts a new one and returns its id.
Result<std::int64_t> save_draft(sql::Connection& c, const DraftInput& in);
// Most recently saved first.
Result<std::vector<DraftListItem>> list_drafts(sql::Connection& c);
Result<DraftFull> get_draft(sql::Connection& c, std::int64_t id);
Result<void> delete_draft(sql::Connection& c, std::int64_t id);

// Attachments in a stored text; 0 when it does not parse.
std::int64_t attachment_count(std::string_view attachments_json);

OJson drafts_json(const std::vector<DraftListItem>& list);
OJson draft_json(const DraftFull& d);

}  // namespace qd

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
