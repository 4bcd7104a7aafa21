#include "ipc/command_table.hpp"

namespace qd::ipc {

namespace {

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

const ArgDecl kDb{ArgKind::Db, "db"};
const ArgDecl kApp{ArgKind::App, "app"};
ArgDecl text(std::string_view k) {
  return {ArgKind::Text, k};
}
ArgDecl i64(std::string_view k) {
  return {ArgKind::I64, k};
}
ArgDecl boolean(std::string_view k) {
  return {ArgKind::Bool, k};
}
ArgDecl string_list(std::string_view k) {
  return {ArgKind::StringList, k};
}

std::vector<CommandDecl> build() {
  return {
      {"ping", S, {}},
      {"client_log", S, {}},
      {"open_external", S, {kApp}},
      {"autostart_enabled", S, {kApp}},
      {"set_autostart", S, {kApp}},
      {"db_health", S, {kDb}},
      {"save_diagnostics", S, {kApp, kDb}},
      {"send_diagnostics", A, {kApp}},
      {"check_update", A, {kApp}},
      {"install_update", A, {kApp}},
      {"app_version", S, {}},
      {"list_accounts", S, {kDb}},
      {"discover_account", A, {kApp}},
      {"get_setting", S, {kDb}},
      {"set_setting", S, {kDb}},
      {"test_account", A, {kApp}},
      {"add_account", S, {kDb}},
      {"delete_account", S, {kDb}},
      {"get_account", S, {kDb}},
      {"update_account", S, {kDb}},
      {"list_signatures", S, {kDb}},
      {"save_signature", S, {kDb}},
      {"delete_signature", S, {kDb}},
      {"sync_account", A, {kApp}},
      {"list_messages", S, {kDb}},
      {"search_messages", S, {kDb}},
      {"search_server", A, {kApp}},
      {"documents", S, {kDb}},
      {"message_attachments", A, {kApp}},
      {"read_attachment_text", A, {kApp}},
      {"save_attachment", S, {kApp}},
      {"get_message", A, {kApp}},
      {"mark_read", A, {kApp}},
      {"mark_read_bulk", A, {kApp}},
      {"mark_answered", A, {kApp}},
      {"set_flagged", A, {kApp}},
      {"delete_message", A, {kApp}},
      {"mark_spam", A, {kApp}},
      {"sync_sent", A, {kApp}},
      {"sync_spam", A, {kApp}},
      {"move_to_inbox", A, {kApp}},
      {"archive_message", A, {kApp}},
      {"delete_bulk", A, {kApp}},
      {"move_to_inbox_bulk", A, {kApp}},
      {"record_spam_feedback", S, {kDb}},
      {"spam_feedback_count", S, {kDb}},
      {"spam_local_count", S, {kDb}},
      {"deep_sync", A, {kApp}},
      {"account_stats", S, {kDb}},
      {"folder_counts", A, {kApp}},
      {"contacts", S, {kDb}},
      {"people", S, {kDb}},
      {"hide_person", S, {kDb}},
      {"unhide_person", S, {kDb}},
      {"list_leads", S, {kDb}},
      {"add_lead", S, {kDb}},
      {"import_leads", S, {kDb}},
      {"set_lead_pathway", S, {kDb}},
      {"set_lead_status", S, {kDb}},
      {"set_lead_outcome", S, {kDb}},
      {"set_lead_followup", S, {kDb}},
      {"list_lead_rejections", S, {kDb}},
      {"undo_lead_rejection", S, {kDb}},
      {"delete_lead", S, {kDb}},
      {"create_sequence", S, {kDb}},
      {"list_sequences", S, {kDb}},
      {"update_touch", S, {kDb}},
      {"delete_sequence", S, {kDb}},
      {"activate_sequence", S, {kDb}},
      {"set_sequence_status", S, {kDb}},
      {"resume_sequence", S, {kDb}},
      {"find_lead_reply", S, {kDb}},
      {"find_bounce_message", S, {kDb}},
      {"list_pathways", S, {kDb}},
      {"save_pathway", S, {kDb}},
      {"delete_pathway", S, {kDb}},
      {"list_outreach_templates", S, {kDb}},
      {"save_outreach_templates", S, {kDb}},
      {"quor_status", S, {}},
      {"quor_connect", A, {kApp}},
      {"quor_disconnect", S, {}},
      {"quor_sync", A, {kApp}},
      {"quor_agents", A, {kApp}},
      {"quor_agent_buyers", A, {kApp}},
      {"quor_create_agent", A, {kApp}},
      {"quor_discover", A, {kApp}},
      {"triage_todos", S, {kDb}},
      {"list_todos", S, {kDb}},
      {"count_inbox_unread", S, {kDb}},
      {"save_auto_draft", S, {kDb}},
      {"list_auto_drafts", S, {kDb}},
      {"delete_auto_draft", S, {kDb}},
      {"save_email_class", S, {kDb}},
      {"list_email_verdicts", S, {kDb}},
      {"list_price_requests", S, {kDb}},
      {"dismiss_price_request", S, {kDb}},
      {"list_followups", S, {kDb}},
      {"snooze_followup", S, {kDb}},
      {"dismiss_followup", S, {kDb}},
      {"create_list", S, {kDb}},
      {"rename_list", S, {kDb}},
      {"delete_list", S, {kDb}},
      {"list_lists", S, {kDb}},
      {"list_members", S, {kDb}},
      {"add_list_member", S, {kDb}},
      {"remove_list_member", S, {kDb}},
      {"list_pinned_files", S, {kDb}},
      {"pin_file", S, {kDb}},
      {"unpin_file", S, {kDb}},
      {"get_pinned_file", S, {kDb}},
      {"list_templates", S, {kDb}},
      {"save_template", S, {kDb}},
      {"delete_template", S, {kDb}},
      {"list_memories", S, {kDb}},
      {"save_memories", S, {kDb}},
      {"delete_memory", S, {kDb}},
      {"update_memory", S, {kDb}},
      {"sync_email_invites", A, {kApp}},
      {"import_ics", S, {kDb}},
      {"joplin_connected", S, {}},
      {"joplin_connect", A, {kApp}},
      {"joplin_disconnect", S, {}},
      {"joplin_folders", A, {kApp}},
      {"joplin_notes", A, {kApp}},
      {"joplin_note", A, {kApp}},
      {"joplin_create_note", A, {kApp}},
      {"joplin_update_note", A, {kApp}},
      {"snooze_message", S, {kDb}},
      {"unsnooze_message", S, {kDb}},
      {"list_snoozed", S, {kDb}},
      {"hide_from_todo", S, {kDb}},
      {"unhide_from_todo", S, {kDb}},
      {"list_todo_hidden", S, {kDb}},
      {"list_rules", S, {kDb}},
      {"save_rule", S, {kDb}},
      {"delete_rule", S, {kDb}},
      {"record_tolvin_draft", S, {kDb}},
      {"finalize_tolvin_draft", S, {kDb}},
      {"tolvin_sent_sample", A, {kApp}},
      {"tolvin_corrections", S, {kDb}},
      {"tolvin_stats", S, {kDb}},
      {"send_message", A, {kApp}},
      {"schedule_message", S, {kDb}},
      {"list_outbox", S, {kDb}},
      {"cancel_outbox", S, {kDb}},
      {"ai_set_key", S, {}},
      {"ai_has_key", S, {}},
      {"ai_chat", A, {kApp}},
      {"ai_usage", A, {kApp}},
      {"ai_embed", A, {kApp}},
      {"notify", S, {kApp}},
      {"set_memory_embedding", S, {kDb}},
      {"memories_needing_embedding", S, {kDb}},
      {"search_memories", S, {kDb}},
      {"messages_needing_embedding", S, {kDb}},
      {"set_message_embedding", S, {kDb}},
      {"embedding_progress", S, {kDb}},
      {"search_messages_vector", S, {kDb}},
      {"gcal_connected", S, {}},
      {"gcal_connect", A, {kApp}},
      {"gcal_disconnect", S, {kDb}},
      {"gcal_sync", A, {kApp}},
      {"list_events", S, {kDb}},
      {"gcal_calendars", S, {kDb}},
      {"gcal_create_event", A, {kApp}},
      {"gcal_update_event", A, {kApp}},
      {"gcal_delete_event", A, {kApp}},
      {"delete_local_event", S, {kDb}},
      {"update_local_event", S, {kDb}},
      {"caldav_sync", A, {kApp}},
      {"import_thunderbird_calendar", S, {kDb}},
      {"push_local_events_to_google", A, {kApp}},
      {"message_invite", A, {kApp}},
      {"rsvp_invite", A, {kApp}},
      {"save_draft", S, {kDb}},
      {"list_drafts", S, {kDb}},
      {"get_draft", S, {kDb}},
      {"delete_draft", S, {kDb}},
      {"stage_draft_attachment", A, {kApp}},
      {"save_draft_changes", A, {kApp}},
  };
}

}  // namespace

const std::vector<CommandDecl>& command_table() {
  static const std::vector<CommandDecl> table = build();
  return table;
}

std::ptrdiff_t find_command(std::string_view name) {
  const auto& t = command_table();
  for (std::size_t i = 0; i < t.size(); ++i) {
    const std::string_view n = t[i].name;
    if (n.size() == name.size() && n == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

}  // namespace qd::ipc
