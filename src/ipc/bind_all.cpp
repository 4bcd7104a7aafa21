/*
 * Fills one registry by calling the binder of each area in turn.
 */
#include "ipc/bind_all.hpp"

namespace qd::ipc {

// A new area must be added here as well as declared in the header; otherwise its commands stay
// without bodies and give the "not implemented yet" answer.
void bind_all_bodies(BodyRegistry& r) {
  bind_app_commands(r);
  bind_account_commands(r);
  bind_link_commands(r);
  bind_message_commands(r);
  bind_library_commands(r);
  bind_draft_commands(r);
  bind_mail_commands(r);
  bind_content_commands(r);
  bind_send_commands(r);
  bind_discovery_commands(r);
  bind_update_commands(r);
  bind_diagnostics_commands(r);
  bind_people_commands(r);
  bind_todo_commands(r);
  bind_followup_commands(r);
  bind_outreach_commands(r);
  bind_sync_commands(r);
  bind_ops_commands(r);
  bind_ai_commands(r);
  bind_assistant_commands(r);
  bind_calendar_commands(r);
  bind_notes_commands(r);
  bind_quor_commands(r);
}

}  // namespace qd::ipc
