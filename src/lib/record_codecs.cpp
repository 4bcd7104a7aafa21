#include "lib/record_codecs.hpp"

namespace qd::rec {

#define QD_DEFINE_RECORD(T, ...)                 \
  const RecordDesc<T>& RecordTraits<T>::desc() { \
    static const RecordDesc<T> d{__VA_ARGS__};   \
    return d;                                    \
  }

QD_DEFINE_RECORD(NewAccount, "NewAccount",
                 {field("name", &NewAccount::name), field("email", &NewAccount::email),
                  field("imap_host", &NewAccount::imap_host),
                  field("imap_port", &NewAccount::imap_port),
                  field("smtp_host", &NewAccount::smtp_host),
                  field("smtp_port", &NewAccount::smtp_port),
                  field("password", &NewAccount::password)})

QD_DEFINE_RECORD(
    UpdateAccount, "UpdateAccount",
    {field("name", &UpdateAccount::name), field("imap_host", &UpdateAccount::imap_host),
     field("imap_port", &UpdateAccount::imap_port), field("smtp_host", &UpdateAccount::smtp_host),
     field("smtp_port", &UpdateAccount::smtp_port), field("password", &UpdateAccount::password, O),
     field("caldav_url", &UpdateAccount::caldav_url, D),
     field("caldav_user", &UpdateAccount::caldav_user, D),
     field("caldav_pass", &UpdateAccount::caldav_pass, O)})

QD_DEFINE_RECORD(AttachmentInput, "AttachmentInput",
                 {field("filename", &AttachmentInput::filename),
                  field("mime", &AttachmentInput::mime),
                  field("data_b64", &AttachmentInput::data_b64)})

QD_DEFINE_RECORD(SendInput, "SendInput",
                 {field("account_id", &SendInput::account_id), field("to", &SendInput::to),
                  field("cc", &SendInput::cc, O), field("bcc", &SendInput::bcc, O),
                  field("subject", &SendInput::subject), field("body", &SendInput::body),
                  field("html", &SendInput::html, O),
                  field("in_reply_to", &SendInput::in_reply_to, O),
                  field("attachments", &SendInput::attachments, D)})

QD_DEFINE_RECORD(DraftInput, "DraftInput",
                 {field("id", &DraftInput::id, O), field("account_id", &DraftInput::account_id, O),
                  field("to", &DraftInput::to, D), field("cc", &DraftInput::cc, O),
                  field("bcc", &DraftInput::bcc, O), field("subject", &DraftInput::subject, D),
                  field("body", &DraftInput::body, D), field("html", &DraftInput::html, O),
                  field("in_reply_to", &DraftInput::in_reply_to, O),
                  field("attachments", &DraftInput::attachments, D)},
                 /*all_defaulted=*/true)

QD_DEFINE_RECORD(RuleInput, "RuleInput",
                 {field("id", &RuleInput::id, O), field("name", &RuleInput::name),
                  field("enabled", &RuleInput::enabled),
                  field("match_field", &RuleInput::match_field),
                  field("match_op", &RuleInput::match_op),
                  field("match_value", &RuleInput::match_value),
                  field("action", &RuleInput::action)})

QD_DEFINE_RECORD(SaveSignature, "SaveSignature",
                 {field("id", &SaveSignature::id, O),
                  field("account_id", &SaveSignature::account_id, O),
                  field("lang", &SaveSignature::lang), field("name", &SaveSignature::name),
                  field("html", &SaveSignature::html)})

QD_DEFINE_RECORD(TolvinDraftInput, "TolvinDraftInput",
                 {field("account_id", &TolvinDraftInput::account_id, O),
                  field("kind", &TolvinDraftInput::kind),
                  field("provider", &TolvinDraftInput::provider),
                  field("model", &TolvinDraftInput::model),
                  field("prompt", &TolvinDraftInput::prompt),
                  field("thread_text", &TolvinDraftInput::thread_text),
                  field("draft_text", &TolvinDraftInput::draft_text)})

QD_DEFINE_RECORD(ChatMessage, "ChatMessage",
                 {field("role", &ChatMessage::role), field("content", &ChatMessage::content)})

QD_DEFINE_RECORD(ChatRequest, "ChatRequest",
                 {field("provider", &ChatRequest::provider), field("model", &ChatRequest::model),
                  field("messages", &ChatRequest::messages),
                  field("temperature", &ChatRequest::temperature, O),
                  field("maxTokens", &ChatRequest::max_tokens, O),
                  field("feature", &ChatRequest::feature, O)})

QD_DEFINE_RECORD(MsgRef, "MsgRef",
                 {field("account_id", &MsgRef::account_id), field("folder", &MsgRef::folder),
                  field("uid", &MsgRef::uid)})

QD_DEFINE_RECORD(TouchInput, "TouchInput",
                 {field("step", &TouchInput::step), field("day_offset", &TouchInput::day_offset),
                  field("subject", &TouchInput::subject), field("body", &TouchInput::body)})

QD_DEFINE_RECORD(TouchIn, "TouchIn",
                 {field("step", &TouchIn::step), field("day_offset", &TouchIn::day_offset),
                  field("subject", &TouchIn::subject), field("body", &TouchIn::body)})

QD_DEFINE_RECORD(MemoryIn, "MemoryIn",
                 {field("category", &MemoryIn::category), field("subject", &MemoryIn::subject),
                  field("text", &MemoryIn::text), field("source", &MemoryIn::source)})

QD_DEFINE_RECORD(LeadInput, "LeadInput",
                 {field("email", &LeadInput::email), field("name", &LeadInput::name, O),
                  field("company", &LeadInput::company, O)})

QD_DEFINE_RECORD(JoplinNote, "JoplinNote",
                 {field("id", &JoplinNote::id), field("title", &JoplinNote::title),
                  field("parent_id", &JoplinNote::parent_id),
                  field("updated_time", &JoplinNote::updated_time),
                  field("body", &JoplinNote::body)})

}  // namespace qd::rec

namespace qd {

OJson attachment_to_json(const AttachmentInput& a) {
  return rec::write_record(a);
}
OJson serialize_joplin_note(const JoplinNote& n) {
  return rec::write_record(n);
}

}  // namespace qd
