#pragma once
// Records that arrive as command arguments. Fields in declared order; optional fields are
// std::optional, defaulted ones carry their default.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qd {

struct NewAccount {
  std::string name;
  std::string email;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string password;
};

struct UpdateAccount {
  std::string name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::optional<std::string> password;
  std::string caldav_url;
  std::string caldav_user;
  std::optional<std::string> caldav_pass;
};

struct AttachmentInput {
  std::string filename;
  std::string mime;
  std::string data_b64;
};

// What an outgoing message says. Sending, drafts and the outbox each build on it with what
// they add (the sending account, the draft's id, ...).
struct MessageContent {
  std::string to;
  std::optional<std::string> cc;
  std::optional<std::string> bcc;
  std::string subject;
  std::string body;
  std::optional<std::string> html;
  std::optional<std::string> in_reply_to;
  std::vector<AttachmentInput> attachments;
};

struct SendInput : MessageContent {
  std::int64_t account_id = 0;
};

struct DraftInput : MessageContent {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> account_id;
};

// A mail rule as stored and as the page saves it: without an id it is a new rule.
struct RuleRecord {
  std::optional<std::int64_t> id;
  std::string name;
  bool enabled = false;
  std::string match_field;
  std::string match_op;
  std::string match_value;
  std::string action;
};

struct SaveSignature {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> account_id;
  std::string lang;
  std::string name;
  std::string html;
};

struct TolvinDraftInput {
  std::optional<std::int64_t> account_id;
  std::string kind;
  std::string provider;
  std::string model;
  std::string prompt;
  std::string thread_text;
  std::string draft_text;
};

struct ChatMessage {
  std::string role;
  std::string content;
};

struct ChatRequest {
  std::string provider;
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_tokens;  // JSON key "maxTokens"
  std::optional<std::string> feature;
};

struct MsgRef {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
};

// The touches of create_sequence and of save_outreach_templates: same fields, two names.
struct TouchInput {
  std::int64_t step = 0;
  std::int64_t day_offset = 0;
  std::string subject;
  std::string body;
};
struct TouchIn {
  std::int64_t step = 0;
  std::int64_t day_offset = 0;
  std::string subject;
  std::string body;
};

struct MemoryIn {
  std::string category;
  std::string subject;
  std::string text;
  std::string source;
};

struct LeadInput {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> company;
};

// Result record of the notes link, written to the page only.
struct JoplinNote {
  std::string id;
  std::string title;
  std::string parent_id;
  std::int64_t updated_time = 0;
  std::string body;
};

}  // namespace qd
