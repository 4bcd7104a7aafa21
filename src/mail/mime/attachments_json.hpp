#pragma once
// The stored attachment text of drafts and outbox rows: a compact JSON array of
// {"filename", "mime", "data_b64"} objects with the whole file inline.
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "lib/result.hpp"

namespace qd {

// The attachments held in a stored text. Fails on anything but one JSON array of complete
// attachment records (a key given twice in one element fails too); other keys are skipped.
Result<std::vector<AttachmentInput>> parse_attachments_json(std::string_view text);

// The parsed list, or no attachments when the text did not parse.
std::vector<AttachmentInput> attachments_or_empty(Result<std::vector<AttachmentInput>> parsed);

// The stored text of a list: "[]" when empty.
std::string attachments_to_json(const std::vector<AttachmentInput>& list);

}  // namespace qd
