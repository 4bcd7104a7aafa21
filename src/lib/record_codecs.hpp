/*
 * Binds the argument structs to JSON: each QD_RECORD gives a C++ type, a name and a list pairing
 * JSON keys with the members that hold them. Reading and writing both go through these lists, so
 * one entry serves both directions. DraftInput alone passes all_defaulted. ChatRequest alone has a
 * Codec specialization here, which sets its own rule for repeated keys before handing over to the
 * shared read_record and write_record.
 */
#pragma once
// How the argument records are read from a request and written: their fields in declared
// order with presence and type.
#include "lib/record_reader.hpp"
#include "lib/records.hpp"

// The keys are plain strings, independent of the member names: renaming a member leaves the JSON
// as it was, while editing a string changes what a request has to send. In ChatRequest, for
// example, the key "maxTokens" fills max_tokens. The quoted record name is just as independent, as
// RuleRecord goes by "RuleInput". The type is spelled with its namespace because these uses stand
// at global scope.
QD_RECORD(qd::NewAccount, "NewAccount",
          {field("name", &NewAccount::name), field("email", &NewAccount::email),
           field("imap_host", &NewAccount::imap_host), field("imap_port", &NewAccount::imap_port),
           field("smtp_host", &NewAccount::smtp_host), field("smtp_port", &NewAccount::smtp_port),
           field("password", &NewAccount::password)})

QD_RECORD(qd::UpdateAccount, "UpdateAccount",
          {field("name", &UpdateAccount::name), field("imap_host", &UpdateAccount::imap_host),
           field("imap_port", &UpdateAccount::imap_port),
           field("smtp_host", &UpdateAccount::smtp_host),
           field("smtp_port", &UpdateAccount::smtp_port),
           field("password", &UpdateAccount::password, O),
           field("caldav_url", &UpdateAccount::caldav_url, D),
           field("caldav_user", &UpdateAccount::caldav_user, D),
           field("caldav_pass", &UpdateAccount::caldav_pass, O)})

QD_RECORD(qd::AttachmentInput, "AttachmentInput",
          {field("filename", &AttachmentInput::filename), field("mime", &AttachmentInput::mime),
           field("data_b64", &AttachmentInput::data_b64)})

QD_RECORD(qd::SendInput, "SendInput",
          {field("account_id", &SendInput::account_id), field("to", &SendInput::to),
           field("cc", &SendInput::cc, O), field("bcc", &SendInput::bcc, O),
           field("subject", &SendInput::subject), field("body", &SendInput::body),
           field("html", &SendInput::html, O), field("in_reply_to", &SendInput::in_reply_to, O),
           field("attachments", &SendInput::attachments, D)})

QD_RECORD(qd::DraftInput, "DraftInput",
          {field("id", &DraftInput::id, O), field("account_id", &DraftInput::account_id, O),
           field("to", &DraftInput::to, D), field("cc", &DraftInput::cc, O),
           field("bcc", &DraftInput::bcc, O), field("subject", &DraftInput::subject, D),
           field("body", &DraftInput::body, D), field("html", &DraftInput::html, O),
           field("in_reply_to", &DraftInput::in_reply_to, O),
           field("attachments", &DraftInput::attachments, D)},
          /*all_defaulted=*/true)

QD_RECORD(qd::RuleRecord, "RuleInput",
          {field("id", &RuleRecord::id, O), field("name", &RuleRecord::name),
           field("enabled", &RuleRecord::enabled), field("match_field", &RuleRecord::match_field),
           field("match_op", &RuleRecord::match_op), field("match_value", &RuleRecord::match_value),
           field("action", &RuleRecord::action)})

QD_RECORD(qd::SaveSignature, "SaveSignature",
          {field("id", &SaveSignature::id, O), field("account_id", &SaveSignature::account_id, O),
           field("lang", &SaveSignature::lang), field("name", &SaveSignature::name),
           field("html", &SaveSignature::html)})

QD_RECORD(qd::TolvinDraftInput, "TolvinDraftInput",
          {field("account_id", &TolvinDraftInput::account_id, O),
           field("kind", &TolvinDraftInput::kind), field("provider", &TolvinDraftInput::provider),
           field("model", &TolvinDraftInput::model), field("prompt", &TolvinDraftInput::prompt),
           field("thread_text", &TolvinDraftInput::thread_text),
           field("draft_text", &TolvinDraftInput::draft_text)})

QD_RECORD(qd::ChatMessage, "ChatMessage",
          {field("role", &ChatMessage::role), field("content", &ChatMessage::content)})

QD_RECORD(qd::ChatRequest, "ChatRequest",
          {field("provider", &ChatRequest::provider), field("model", &ChatRequest::model),
           field("messages", &ChatRequest::messages),
           field("temperature", &ChatRequest::temperature, O),
           field("maxTokens", &ChatRequest::max_tokens, O),
           field("feature", &ChatRequest::feature, O)})

// A chat request refuses a field given twice, at any depth (the request's JSON is read
// marking such keys).
template <>
struct qd::rec::Codec<qd::ChatRequest> {
  // The caller's options are left unnamed and replaced by a fresh ReadOptions, so no caller can
  // switch the refusal off; its other settings take their defaults. The check depends on the
  // document coming from parse_json_marking_duplicates. An ordinary parse keeps one value per key
  // and leaves no trace of a repeat, and strip_duplicate_markers removes the trace as well, so
  // neither may come before this read. Given {"model":"a","model":"b"}, the marked object holds
  // "b" under "model" and lists "model" under the marker.
  static Result<ChatRequest> read(const Json& v, const ReadOptions&) {
    return read_record<ChatRequest>(v, ReadOptions{.refuse_duplicates = true});
  }
  // Writing needs no special rule, but a specialization replaces the whole template, so without
  // this function Codec would have no write for ChatRequest.
  static OJson write(const ChatRequest& r) { return write_record(r); }
};

// The folder goes along with the uid because IMAP numbers messages separately in each folder.
QD_RECORD(qd::MsgRef, "MsgRef",
          {field("account_id", &MsgRef::account_id), field("folder", &MsgRef::folder),
           field("uid", &MsgRef::uid)})

// The touches of create_sequence and of save_outreach_templates: same fields, two names that
// their decoding texts show.
QD_RECORD(qd::TouchInput, "TouchInput",
          {field("step", &TouchInput::step), field("day_offset", &TouchInput::day_offset),
           field("subject", &TouchInput::subject), field("body", &TouchInput::body)})

QD_RECORD(qd::TouchIn, "TouchIn",
          {field("step", &TouchIn::step), field("day_offset", &TouchIn::day_offset),
           field("subject", &TouchIn::subject), field("body", &TouchIn::body)})

QD_RECORD(qd::MemoryIn, "MemoryIn",
          {field("category", &MemoryIn::category), field("subject", &MemoryIn::subject),
           field("text", &MemoryIn::text), field("source", &MemoryIn::source)})

QD_RECORD(qd::LeadInput, "LeadInput",
          {field("email", &LeadInput::email), field("name", &LeadInput::name, O),
           field("company", &LeadInput::company, O)})

QD_RECORD(qd::JoplinNote, "JoplinNote",
          {field("id", &JoplinNote::id), field("title", &JoplinNote::title),
           field("parent_id", &JoplinNote::parent_id),
           field("updated_time", &JoplinNote::updated_time), field("body", &JoplinNote::body)})
