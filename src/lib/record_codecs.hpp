#pragma once
// How the argument records are read from a request and written: their fields in declared
// order with presence and type.
#include "lib/record_reader.hpp"
#include "lib/records.hpp"

namespace qd::rec {

#define QD_DECLARE_RECORD(T)            \
  template <>                           \
  struct RecordTraits<T> {              \
    static const RecordDesc<T>& desc(); \
  };

QD_DECLARE_RECORD(NewAccount)
QD_DECLARE_RECORD(UpdateAccount)
QD_DECLARE_RECORD(AttachmentInput)
QD_DECLARE_RECORD(SendInput)
QD_DECLARE_RECORD(DraftInput)
QD_DECLARE_RECORD(RuleInput)
QD_DECLARE_RECORD(SaveSignature)
QD_DECLARE_RECORD(TolvinDraftInput)
QD_DECLARE_RECORD(ChatMessage)
QD_DECLARE_RECORD(ChatRequest)
QD_DECLARE_RECORD(MsgRef)
QD_DECLARE_RECORD(TouchInput)
QD_DECLARE_RECORD(TouchIn)
QD_DECLARE_RECORD(MemoryIn)
QD_DECLARE_RECORD(LeadInput)
QD_DECLARE_RECORD(JoplinNote)

}  // namespace qd::rec

namespace qd {

// {"filename", "mime", "data_b64"} in that order.
OJson attachment_to_json(const AttachmentInput& a);
// The five fields of a note in order: id, title, parent_id, updated_time, body.
OJson serialize_joplin_note(const JoplinNote& n);

}  // namespace qd
