/*
 * Converts attachment lists to and from their stored JSON text through the shared record codecs.
 */
#include "mail/mime/attachments_json.hpp"

#include "lib/record_codecs.hpp"

namespace qd {

Result<std::vector<AttachmentInput>> parse_attachments_json(std::string_view text) {
  auto doc = rec::parse_json_marking_duplicates(text);
  if (!doc) return std::move(doc).error();
  // Refusing duplicates relies on the parse above having marked them.
  return rec::read_record_list<AttachmentInput>(*doc, rec::ReadOptions{.refuse_duplicates = true});
}

std::vector<AttachmentInput> attachments_or_empty(Result<std::vector<AttachmentInput>> parsed) {
  // After this a failed parse looks the same as an empty list.
  if (!parsed) return {};
  return std::move(parsed).value();
}

std::string attachments_to_json(const std::vector<AttachmentInput>& list) {
  return rec::write_record_list(list).dump();
}

}  // namespace qd
